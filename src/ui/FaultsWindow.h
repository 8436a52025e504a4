#pragma once

#include "relay/FaultEngine.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// How the faults window reaches the relay's faults; each call but the first answers with what
// went wrong, or with nothing when it went through.
struct FaultCalls {
    std::function<QList<FaultStatus>()> list;
    std::function<QString(const QString& line)> add;
    // Puts the line's fault in place of the one with the name.
    std::function<QString(const QString& name, const QString& line)> change;
    std::function<QString(const QString& name)> remove;
    std::function<QString(const QString& name, bool enabled)> setEnabled;
    // Reads the faults of the settings file again, or writes those set now there.
    std::function<QString()> load;
    std::function<QString()> save;
};

// The faults window: a table of the faults with how often each has acted, a line to add one
// or to change the one chosen, and the settings file's faults to load or to save to. A window
// of its own beside the main window, never modal.
class FaultsWindow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FaultsWindow)

public:
    // The table is renewed this often while the window is shown.
    static constexpr int kRenewMs = 500;

    enum Column { Enabled, Name, Description, Acted, State, ColumnCount };

    FaultsWindow(FaultCalls calls, QWidget* parent);

    void open();

    QTableWidget& table() const { return *m_table; }
    QLineEdit& lineEdit() const { return *m_line; }
    QPushButton& addButton() const { return *m_add; }
    QPushButton& changeButton() const { return *m_change; }
    QPushButton& removeButton() const { return *m_remove; }
    QPushButton& loadButton() const { return *m_load; }
    QPushButton& saveButton() const { return *m_save; }
    // What became of the last step, or why it was refused.
    QLabel& feedback() const { return *m_feedback; }

    void addFault();
    void changeFault();
    void removeFault();
    // Reads the faults from the relay and shows them.
    void renew();

protected:
    // Closed, the window asks the relay for nothing.
    void hideEvent(QHideEvent* event) override;

private:
    void layOut();
    void bindEvents();
    void showFaults(const QList<FaultStatus>& faults);
    void showChosen();
    void onItemChanged(int row, int column);
    QString chosenName() const;
    void report(const QString& failure, const QString& success);

    FaultCalls m_calls;
    QList<FaultStatus> m_shown;
    QTableWidget* m_table;
    QLineEdit* m_line;
    QPushButton* m_add;
    QPushButton* m_change;
    QPushButton* m_remove;
    QPushButton* m_load;
    QPushButton* m_save;
    QLabel* m_feedback;
    QTimer m_renewal;
    bool m_showing = false;
};
