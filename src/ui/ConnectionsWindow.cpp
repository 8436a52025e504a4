/*
 * Shows the ledger's connections in a sortable table and sends typed messages to a device or the
 * server. The constructor creates the widgets first, since layout and signal binding use them. A
 * send runs through takeMessage, remember and reportSending, and ends as coloured text in the
 * feedback label. The model refreshes only between the show and hide events. Moves and resizes
 * restart a timer that saves the window's geometry, and hiding the window saves a change still
 * pending.
 */
#include "ui/ConnectionsWindow.h"

#include "common/Failure.h"
#include "relay/ConnectionLedger.h"
#include "relay/ConnectionTexts.h"
#include "settings/SendHistorySettings.h"
#include "settings/WindowPlacement.h"
#include "ui/AppIcon.h"
#include "ui/ConnectionsModel.h"
#include "ui/ConnectionsSortModel.h"
#include "ui/MessageLine.h"
#include "ui/SelectedRowsText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

constexpr QSize kDefaultSize(1100, 420);

// A place is usable when enough of the window lies on a screen to grab and move it.
bool onAScreen(const QRect& geometry) {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        const QRect visible = screen->availableGeometry().intersected(geometry);
        // The part must lie on one screen: 60 pixels of width on each of two neighbours do not
        // count as 120.
        return visible.width() >= 100 && visible.height() >= 50;
    });
}

// Widths that fit each column's usual content in the bold of the reply mark, so nothing has to
// measure a thousand rows.
int columnWidth(const QFontMetrics& metrics, int column) {
    QString sample;
    switch (column) {
    case ConnectionsModel::Number:
        sample = QStringLiteral("000000");
        break;
    case ConnectionsModel::Kind:
        sample = QStringLiteral("服务器");
        break;
    case ConnectionsModel::State:
        sample = QStringLiteral("已断开：10065 主机不可达");
        break;
    case ConnectionsModel::Peer:
    case ConnectionsModel::Address:
        sample = QStringLiteral("255.255.255.255:65535");
        break;
    case ConnectionsModel::Since:
    case ConnectionsModel::LastActivity:
    case ConnectionsModel::EndedAt:
        sample = QStringLiteral("00-00 00:00:00");
        break;
    case ConnectionsModel::Attempts:
        sample = QStringLiteral("尝试/重连");
        break;
    case ConnectionsModel::LastError:
        sample = QStringLiteral("10065 主机不可达 00-00 00:00:00");
        break;
    default:
        // The byte and block counters: room for ten digits.
        sample = QStringLiteral("0000000000");
        break;
    }
    // The 16 pixels leave room for the cell's margins.
    return metrics.horizontalAdvance(sample) + 16;
}

} // namespace

ConnectionsWindow::ConnectionsWindow(const LedgerState& ledger, TypedSender sender,
                                     QString settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window), m_ledger(ledger), m_sender(std::move(sender)),
      m_settingsPath(std::move(settingsPath)), m_history(ReadSendHistory(m_settingsPath)),
      m_placement(ReadConnectionsWindowGeometry(m_settingsPath)) {
    createControls();
    layOutControls();
    bindEvents();
}

void ConnectionsWindow::createControls() {
    m_model = new ConnectionsModel(m_ledger, this);
    m_sorted = new ConnectionsSortModel(this);
    m_sorted->setSourceModel(m_model);
    m_table = new QTableView(this);
    // The table's indexes belong to the sorting proxy, so their row numbers are not the model's.
    // Identify a row by kEntryRole, which the proxy passes through.
    m_table->setModel(m_sorted);
    m_copy = new QAction(QStringLiteral("复制"), m_table);
    m_form = new QComboBox(this);
    // Each item carries its MessageForm as an int: readers cast currentData() back, and showEntry
    // finds the item by the same value.
    m_form->addItem(QStringLiteral("文本"),
                    QVariant::fromValue(static_cast<int>(MessageForm::Text)));
    m_form->addItem(QStringLiteral("十六进制"),
                    QVariant::fromValue(static_cast<int>(MessageForm::Hex)));
    m_message = new MessageLine(this);
    m_toDevice = new QPushButton(QStringLiteral("发给设备"), this);
    m_toServer = new QPushButton(QStringLiteral("发给服务器"), this);
    m_feedback = new QLabel(this);
    // The feedback may quote what was typed.
    m_feedback->setTextFormat(Qt::PlainText);
}

void ConnectionsWindow::layOutControls() {
    setWindowTitle(QStringLiteral("连接列表"));
    setWindowIcon(AppIcon());
    resize(kDefaultSize);

    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setSortingEnabled(true);
    // Until the user picks a column, rows stay in the order they joined.
    m_table->sortByColumn(-1, Qt::AscendingOrder);
    m_table->setWordWrap(false);
    // Tab leaves the table for the next control; the arrow keys move between its cells.
    m_table->setTabKeyNavigation(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    QFont bold = m_table->font();
    bold.setBold(true);
    for (int column = 0; column < ConnectionsModel::ColumnCount; ++column)
        m_table->setColumnWidth(column, columnWidth(QFontMetrics(bold), column));
    m_table->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table has the focus, so the message line and the feedback
    // keep their own copy key.
    m_copy->setShortcutContext(Qt::WidgetShortcut);
    // Adding the action to the table both activates the shortcut and puts it in the context menu.
    m_table->addAction(m_copy);
    m_table->setAccessibleName(QStringLiteral("连接表"));

    m_form->setAccessibleName(QStringLiteral("消息格式"));
    m_form->setToolTip(
        QStringLiteral("文本可用转义 \\r \\n \\t \\xHH \\\\；十六进制数字间可有空格"));
    m_message->setAccessibleName(QStringLiteral("手动发送的消息"));
    m_message->setPlaceholderText(QStringLiteral("要发送的消息（↑↓ 历史）"));
    m_toDevice->setAccessibleName(m_toDevice->text());
    m_toDevice->setToolTip(QStringLiteral("发给表中选中的设备，未选时发给接收回复的设备（回车）"));
    m_toServer->setAccessibleName(m_toServer->text());
    m_feedback->setAccessibleName(QStringLiteral("发送结果"));
    m_feedback->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_feedback->setWordWrap(true);

    auto* sendRow = new QHBoxLayout;
    sendRow->addWidget(m_form);
    sendRow->addWidget(m_message, 1);
    sendRow->addWidget(m_toDevice);
    sendRow->addWidget(m_toServer);
    auto* window = new QVBoxLayout(this);
    window->addWidget(m_table, 1);
    window->addLayout(sendRow);
    window->addWidget(m_feedback);

    // Each call places the second widget right after the first, so the pairs must be chained in
    // this order.
    setTabOrder(m_table, m_form);
    setTabOrder(m_form, m_message);
    setTabOrder(m_message, m_toDevice);
    setTabOrder(m_toDevice, m_toServer);
    // The window is ready for typing as soon as it becomes active.
    m_message->setFocus();
}

void ConnectionsWindow::bindEvents() {
    connect(m_copy, &QAction::triggered, this, &ConnectionsWindow::copyRows);
    connect(m_toDevice, &QPushButton::clicked, this, &ConnectionsWindow::sendToDevice);
    connect(m_toServer, &QPushButton::clicked, this, &ConnectionsWindow::sendToServer);
    connect(m_message, &QLineEdit::returnPressed, this, &ConnectionsWindow::sendToDevice);
    // textEdited fires for the user's typing but not for setText, so an entry put in by showEntry
    // does not end the walk through the history.
    connect(m_message, &QLineEdit::textEdited, this, [this] {
        m_history.endWalk();
        m_feedback->clear();
    });
    connect(m_message, &MessageLine::olderRequested, this, [this] {
        const auto form = static_cast<MessageForm>(m_form->currentData().toInt());
        // The line as it stands goes along with its form. Without an entry to show, line and
        // feedback stay untouched.
        if (const std::optional<TypedEntry> entry = m_history.older({m_message->text(), form}))
            showEntry(*entry);
    });
    connect(m_message, &MessageLine::newerRequested, this, [this] {
        if (const std::optional<TypedEntry> entry = m_history.newer())
            showEntry(*entry);
    });
    m_placementTimer.setSingleShot(true);
    m_placementTimer.setInterval(kPlacementDelayMs);
    connect(&m_placementTimer, &QTimer::timeout, this, &ConnectionsWindow::savePlacement);
}

void ConnectionsWindow::open() {
    // Only the first opening sets the place; later ones keep the geometry the widget already has.
    if (!m_placed)
        place();
    show();
    raise();
    activateWindow();
}

// Where the user left it; the first time, or when that place is off every screen, over the
// main window.
void ConnectionsWindow::place() {
    m_placed = true;
    if (m_placement && onAScreen(*m_placement)) {
        setGeometry(*m_placement);
        return;
    }
    QRect geometry(QPoint(), kDefaultSize);
    geometry.moveCenter(parentWidget()
                            ? parentWidget()->geometry().center()
                            : QGuiApplication::primaryScreen()->availableGeometry().center());
    setGeometry(geometry);
}

void ConnectionsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Live before the first paint can matter: the model catches up here on all it missed while
    // hidden.
    m_model->setLive(true);
    // What hideEvent compares with, to notice a move for which no event came.
    m_shownGeometry = geometry();
}

// A move just before the close may not have been reported yet, or not have rested.
void ConnectionsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_model->setLive(false);
    // A move already saved also differs from the geometry at showing, but savePlacement then finds
    // it equal to m_placement and writes nothing.
    if (m_placementTimer.isActive() || geometry() != m_shownGeometry) {
        m_placementTimer.stop();
        savePlacement();
    }
}

void ConnectionsWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    placementChanged();
}

void ConnectionsWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placementChanged();
}

// A drag moves the window many times a second: the place is written once it rests.
void ConnectionsWindow::placementChanged() {
    // Geometry set while the window is hidden is not the user's move. Starting a running timer
    // begins its 500 ms again: events at 0, 200 and 400 ms lead to one write at about 900 ms.
    if (isVisible())
        m_placementTimer.start();
}

void ConnectionsWindow::savePlacement() {
    const QRect current = geometry();
    // An empty m_placement equals no rectangle, so the first save goes through.
    if (m_placement == current)
        return;
    // Set before the write, so the same place is not tried again, however the write ends, until
    // the window has moved.
    m_placement = current;
    IgnoreFailures([&] { WriteConnectionsWindowGeometry(m_settingsPath, current); });
}

void ConnectionsWindow::copyRows() {
    const QString text = SelectedRowsText(*m_table);
    // With nothing to copy, the clipboard keeps what it had.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// Sends to the one selected device or, with none selected, passes connection id 0 and leaves the
// choice to the sender. Selected rows of the link and of server connections do not count as a
// choice.
void ConnectionsWindow::sendToDevice() {
    const std::optional<QByteArray> message = takeMessage();
    if (!message)
        return;
    QList<quint64> chosen;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows()) {
        const auto number = row.data(ConnectionsModel::kEntryRole).toULongLong();
        // Null for the link's row, whose number is 0, and for an entry that has left the ledger
        // since the last refresh.
        const ConnectionRecord* record = number == 0 ? nullptr : m_ledger.entry(number);
        // A vanished entry stays in the choice on purpose of the check below: dropping it would
        // leave the choice empty and send the message to another device than the one selected.
        if (!record || record->leg == Leg::Device)
            chosen.append(number);
    }
    // Takes out the link's row, which got in with a null record. Selecting the link, a server
    // connection and device entry 12 leaves just {12}.
    chosen.removeAll(0);
    // Before the checks on the target, so a message that parsed can be recalled even if it reaches
    // no device.
    remember();
    if (chosen.size() > 1) {
        showFeedback(QStringLiteral("选中了多个设备，请只选一个"), true);
        return;
    }
    quint64 connectionId = 0;
    if (!chosen.isEmpty()) {
        const ConnectionRecord* record = m_ledger.entry(chosen.constFirst());
        // Looked up again by entry number. A device that has ended or left the ledger is reported
        // here, without calling the sender.
        if (!record || record->ended) {
            report({SendOutcome::DeviceGone, {}}, message->size(), false);
            return;
        }
        // The sender takes the connection's id, not the ledger's entry number used so far.
        connectionId = record->id;
    }
    reportSending([&] { return m_sender.toDevice(connectionId, *message); }, message->size(),
                  false);
}

void ConnectionsWindow::sendToServer() {
    const std::optional<QByteArray> message = takeMessage();
    if (!message)
        return;
    remember();
    reportSending([&] { return m_sender.toServer(*message); }, message->size(), true);
}

// A relay that cannot take the message says why beside the line, as a refused message does.
void ConnectionsWindow::reportSending(const std::function<SendResult()>& send, qsizetype bytes,
                                      bool toServer) {
    try {
        // The send runs inside the try, which is why callers pass a function and not a result.
        // Exceptions other than Failure travel on to the caller.
        report(send(), bytes, toServer);
    } catch (const Failure& failure) {
        showFeedback(failure.message(), true);
    }
}

// The message's bytes; nothing, with the reason beside the line, when it cannot be sent.
std::optional<QByteArray> ConnectionsWindow::takeMessage() {
    // A text of exactly kMaxChars characters is refused too, before it is parsed or remembered.
    if (m_message->text().size() >= MessageLine::kMaxChars) {
        showFeedback(QStringLiteral("消息过长"), true);
        return std::nullopt;
    }
    try {
        // The typed characters and the bytes sent can differ in number, so the feedback counts the
        // size of this result.
        return ParseTypedMessage(m_message->text(),
                                 static_cast<MessageForm>(m_form->currentData().toInt()));
    } catch (const TypedMessageError& error) {
        showFeedback(error.message(), true);
        return std::nullopt;
    }
}

void ConnectionsWindow::report(const SendResult& result, qsizetype bytes, bool toServer) {
    // Without a default case, compilers can warn when a new outcome has no text here.
    switch (result.outcome) {
    case SendOutcome::Sent:
        showFeedback(toServer ? QStringLiteral("已发给服务器，%1 字节").arg(bytes)
                              : QStringLiteral("已发给设备 %1，%2 字节")
                                    .arg(PeerAddressText(result.peer))
                                    .arg(bytes),
                     false);
        return;
    case SendOutcome::WaitsForLink:
        // Not marked as a problem: the message is kept to go out once the link is up.
        showFeedback(QStringLiteral("服务器未连接：正在连接，%1 字节连接后发出").arg(bytes), false);
        return;
    case SendOutcome::LinkFailed:
        showFeedback(QStringLiteral("服务器无法连接，未发送"), true);
        return;
    case SendOutcome::NoDevice:
        showFeedback(QStringLiteral("没有设备连接，未发送"), true);
        return;
    case SendOutcome::DeviceGone:
        showFeedback(QStringLiteral("该设备已断开，未发送"), true);
        return;
    }
}

void ConnectionsWindow::showFeedback(const QString& text, bool problem) {
    QPalette palette = m_feedback->palette();
    // The normal colour comes from the window, because the label's own palette may still hold the
    // red of an earlier problem. The local variable hides the method, hence this->.
    palette.setColor(QPalette::WindowText, problem ? QColor(0xB0, 0x00, 0x20)
                                                   : this->palette().color(QPalette::WindowText));
    m_feedback->setPalette(palette);
    m_feedback->setText(text);
}

void ConnectionsWindow::remember() {
    const TypedEntry entry{m_message->text(),
                           static_cast<MessageForm>(m_form->currentData().toInt())};
    // The file is written only when the history reports a change, and a failed write does not
    // disturb the sending.
    if (m_history.remember(entry))
        IgnoreFailures([this] { WriteSendHistory(m_settingsPath, m_history.entries()); });
}

void ConnectionsWindow::showEntry(const TypedEntry& entry) {
    m_form->setCurrentIndex(m_form->findData(static_cast<int>(entry.form)));
    // setText raises no textEdited, so the walk goes on and the feedback has to be cleared here.
    m_message->setText(entry.text);
    m_feedback->clear();
}
