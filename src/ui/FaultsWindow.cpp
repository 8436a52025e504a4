/*
 * Lets the user list, add, change, remove and switch faults, and reaches them only through the
 * functions in FaultCalls. A timer and every finished step lead to renew, which fetches the whole
 * list and has showFaults bring the table in line with it. Steps pass through report, which shows
 * the outcome and renews at once, so the table follows what the relay holds rather than what was
 * clicked. m_shown keeps the list behind the rows, and m_showing tells the window's own table
 * writes from the user's.
 */
#include "ui/FaultsWindow.h"

#include "fault/FaultLine.h"
#include "fault/FaultTexts.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The switch is looked at first: a disabled fault reads as disabled whatever inEffect says, and
// only an enabled one is told apart as acting or ended.
QString stateText(const FaultStatus& status) {
    if (!status.definition.enabled)
        return QStringLiteral("停用");
    return status.inEffect ? QStringLiteral("作用中") : QStringLiteral("已结束");
}

// Table items can be edited by default; without this flag cleared, a double click would let the
// user type over a name or a count. The caller must hand the item to a table or delete it.
QTableWidgetItem* readOnlyItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

FaultsWindow::FaultsWindow(FaultCalls calls, QWidget* parent)
    : QWidget(parent, Qt::Window), m_calls(std::move(calls)),
      m_table(new QTableWidget(0, ColumnCount, this)), m_line(new QLineEdit(this)),
      m_add(new QPushButton(QStringLiteral("添加"), this)),
      m_change(new QPushButton(QStringLiteral("修改"), this)),
      m_remove(new QPushButton(QStringLiteral("删除"), this)),
      m_load(new QPushButton(QStringLiteral("读取设置"), this)),
      m_save(new QPushButton(QStringLiteral("保存到设置"), this)), m_feedback(new QLabel(this)) {
    layOut();
    bindEvents();
}

void FaultsWindow::layOut() {
    setWindowTitle(QStringLiteral("故障"));
    resize(860, 360);
    m_table->setHorizontalHeaderLabels({QStringLiteral("启用"), QStringLiteral("名称"),
                                        QStringLiteral("故障"), QStringLiteral("作用次数"),
                                        QStringLiteral("状态")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(Description, QHeaderView::Stretch);
    m_line->setAccessibleName(QStringLiteral("故障描述"));
    m_line->setPlaceholderText(
        QStringLiteral("例如 latency link toward-device delay=800 jitter=200"));
    m_line->setToolTip(QStringLiteral(
        "类型 作用对象 方向 参数=值 ...\n"
        "类型: latency, bandwidth, slicer, hold, cut, reset, link-down, refuse-devices, corrupt\n"
        "作用对象: link, devices, device=地址, device=地址:端口, device=#连接号\n"
        "方向: toward-server, toward-device, both\n"
        "参数: delay jitter gap duration after-ms down up (毫秒), rate (kB/s), size variation "
        "after-bytes every bytes, mode=refuse|close, p=概率, name=名称"));
    // Failure texts are shown literally, so angle brackets in one are not read as markup.
    m_feedback->setTextFormat(Qt::PlainText);
    m_feedback->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {m_add, m_change, m_remove})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(m_load);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_line);
    layout->addLayout(buttons);
    layout->addWidget(m_feedback);
}

void FaultsWindow::bindEvents() {
    m_renewal.setInterval(kRenewMs);
    connect(&m_renewal, &QTimer::timeout, this, &FaultsWindow::renew);
    connect(m_add, &QPushButton::clicked, this, &FaultsWindow::addFault);
    connect(m_line, &QLineEdit::returnPressed, this, &FaultsWindow::addFault);
    connect(m_change, &QPushButton::clicked, this, &FaultsWindow::changeFault);
    connect(m_remove, &QPushButton::clicked, this, &FaultsWindow::removeFault);
    connect(m_load, &QPushButton::clicked, this,
            [this] { report(m_calls.load(), QStringLiteral("已从设置文件读取故障")); });
    connect(m_save, &QPushButton::clicked, this,
            [this] { report(m_calls.save(), QStringLiteral("故障已保存到设置文件")); });
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &FaultsWindow::showChosen);
    connect(m_table, &QTableWidget::cellChanged, this, &FaultsWindow::onItemChanged);
}

void FaultsWindow::open() {
    // Filled before it is shown, so the window does not appear with rows left from the last time
    // it was open.
    renew();
    m_renewal.start();
    show();
    raise();
    activateWindow();
}

void FaultsWindow::hideEvent(QHideEvent* event) {
    m_renewal.stop();
    QWidget::hideEvent(event);
}

void FaultsWindow::addFault() {
    report(m_calls.add(m_line->text()), QStringLiteral("已添加"));
}

// The chosen fault gives way to the line in one step; if the line is refused, the fault stays
// as it was, holding what it held.
void FaultsWindow::changeFault() {
    const QString name = chosenName();
    // An empty name means that no row is chosen; the hint goes out as a failure, and the relay is
    // not asked.
    if (name.isEmpty()) {
        report(QStringLiteral("请先选择要修改的故障"), QString());
        return;
    }
    report(m_calls.change(name, m_line->text()), QStringLiteral("已修改"));
}

void FaultsWindow::removeFault() {
    const QString name = chosenName();
    // The hint takes the place of the relay's answer when nothing is chosen, so report treats both
    // alike and remove is not called with an empty name.
    report(name.isEmpty() ? QStringLiteral("请先选择要删除的故障") : m_calls.remove(name),
           QStringLiteral("已删除"));
}

// An empty failure means success. Either way the table is renewed, which also puts back a check
// box whose change the relay refused.
void FaultsWindow::report(const QString& failure, const QString& success) {
    m_feedback->setText(failure.isEmpty() ? success : failure);
    m_feedback->setStyleSheet(failure.isEmpty() ? QString() : QStringLiteral("color: red"));
    renew();
}

void FaultsWindow::renew() {
    showFaults(m_calls.list());
}

// Rows are rewritten only where something changed, so a choice and an edit under way stay.
void FaultsWindow::showFaults(const QList<FaultStatus>& faults) {
    // Taken before any row changes: shrinking the table or rewriting the names can leave the
    // selection on another fault or on none.
    const QString chosen = chosenName();
    // setItem emits cellChanged, which onItemChanged would otherwise take for the user's click and
    // send back to the relay.
    m_showing = true;
    if (m_table->rowCount() != faults.size())
        m_table->setRowCount(static_cast<int>(faults.size()));
    for (int row = 0; row < faults.size(); ++row) {
        const FaultStatus& status = faults.at(row);
        auto* enabled = readOnlyItem(QString());
        enabled->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        enabled->setCheckState(status.definition.enabled ? Qt::Checked : Qt::Unchecked);
        const QStringList texts{status.definition.name, FaultDescription(status.definition),
                                QString::number(status.acted), stateText(status)};
        // The new item serves first as the state to compare with. The table takes ownership if it
        // is put in and deletes the item it replaces; otherwise it must be deleted here.
        if (!m_table->item(row, Enabled) ||
            m_table->item(row, Enabled)->checkState() != enabled->checkState())
            m_table->setItem(row, Enabled, enabled);
        else
            delete enabled;
        for (int column = Name; column < ColumnCount; ++column) {
            // texts starts at the Name column, so the columns are shifted by one: Acted is column
            // 3 and reads texts.at(2).
            const QString& text = texts.at(column - Name);
            if (!m_table->item(row, column) || m_table->item(row, column)->text() != text)
                m_table->setItem(row, column, readOnlyItem(text));
        }
        // The selection belongs to a row, not to a fault, so it has to follow the name. With A, B
        // and C listed and B chosen in row 1, removing A writes B into row 0, and selectRow(0)
        // moves the choice there.
        if (status.definition.name == chosen && !m_table->item(row, Name)->isSelected())
            m_table->selectRow(row);
    }
    m_shown = faults;
    m_showing = false;
}

void FaultsWindow::showChosen() {
    // Puts the chosen fault into the line in the form that add and change take, ready to be
    // altered. With nothing chosen no name matches, and what the user typed stays.
    const QString name = chosenName();
    for (const FaultStatus& status : std::as_const(m_shown))
        if (status.definition.name == name)
            m_line->setText(FaultLineOf(status.definition));
}

void FaultsWindow::onItemChanged(int row, int column) {
    // Beyond the window's own writes, only the check box column matters here. The row must also
    // lie within m_shown, which is in the same order as the rows and supplies the name.
    if (m_showing || column != Enabled || row >= m_shown.size())
        return;
    const bool enabled = m_table->item(row, Enabled)->checkState() == Qt::Checked;
    report(m_calls.setEnabled(m_shown.at(row).definition.name, enabled),
           enabled ? QStringLiteral("已启用") : QStringLiteral("已停用"));
}

// A chosen row yields one selected item per column; the one in the Name column identifies the
// fault. Empty when no row is chosen.
QString FaultsWindow::chosenName() const {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    for (const QTableWidgetItem* item : selected)
        if (item->column() == Name)
            return item->text();
    return {};
}
