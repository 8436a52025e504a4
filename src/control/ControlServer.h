#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <functional>
#include <map>

class GuardedListener;

// The control interface's HTTP server: what a request let in by the guard asks for goes to the
// handler of its method and path. A handler answers through the responder, or
// moves it away to answer later.
class ControlServer final : public QAbstractHttpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlServer)

public:
    using Method = QHttpServerRequest::Method;
    using Handler =
        std::function<void(const QHttpServerRequest& request, QHttpServerResponder& responder)>;

    // listener: listening already; the server takes it.
    explicit ControlServer(GuardedListener* listener, QObject* parent = nullptr);

    void route(Method method, const QString& path, Handler handler);
    GuardedListener& listener() const { return *m_listener; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void dispatch(const QHttpServerRequest& request, QHttpServerResponder& responder);

    GuardedListener* m_listener;
    std::map<QString, std::map<Method, Handler>> m_routes;
};
