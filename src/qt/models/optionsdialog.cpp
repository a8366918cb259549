#include "qt/models/optionsdialog.h"

#include "common/system.h"
#include "interfaces/node.h"
#include "netbase/proxy.h"
#include "netbase/resolve.h"
#include "qt/forms/ui_optionsdialog.h"
#include "qt/models/clientmodel.h"
#include "qt/models/optionsmodel.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "qt/widgets/guiutil_widgets.h"
#include "qt/widgets/quorvaneunits.h"
#include "util/build_settings.h"
#include "util/parse.h"

#include <QCheckBox>
#include <QDataWidgetMapper>
#include <QDir>
#include <QFontDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMetaProperty>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <climits>
#include <tuple>
#include <utility>
#include <vector>

namespace {

/// The value that a mapped control shows, as the mapper reads and writes it.
QVariant ShownValue(const QWidget& editor)
{
    return editor.metaObject()->userProperty().read(&editor);
}

/// Hands back to the model only the controls that the user changed. A control shows what the node reads, in the
/// control's own terms: an empty `dbcache=` shows as the least cache that the node takes, and `par=100` as the most
/// threads that the box offers. Writing such a value back would put it in place of the files' own entry, which the
/// node reads otherwise.
class ChangedControlsDelegate : public GUIUtil::ItemDelegate
{
public:
    using GUIUtil::ItemDelegate::ItemDelegate;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        GUIUtil::ItemDelegate::setEditorData(editor, index);
        editor->setProperty(SHOWN_PROPERTY, ShownValue(*editor));
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (ShownValue(*editor) == editor->property(SHOWN_PROPERTY)) return;
        GUIUtil::ItemDelegate::setModelData(editor, model, index);
    }

private:
    static constexpr char SHOWN_PROPERTY[]{"shownFromModel"};
};
constexpr int RESTART_WARNING_MS{10'000};
constexpr int HIGHEST_PORT{65535};
const QString RED_TEXT{QStringLiteral("QLabel { color: red; }")};

/// Takes the ports 1 to 65535. A port is a plain number: when the field's text is out of range, the fix-up that Return
/// runs writes it back without a group separator, which would read as no number at all.
QIntValidator* PortValidator(QObject* parent)
{
    auto* validator = new QIntValidator(1, HIGHEST_PORT, parent);
    QLocale plain{QLocale::c()};
    plain.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    return validator;
}

/// Whether a port field that is in use holds a port.
bool HoldsPort(const QLineEdit& field)
{
    const int port{field.text().toInt()};
    return !field.isEnabled() || (port > 0 && port <= HIGHEST_PORT);
}

/// The index of the font entry last accepted, kept for the next dialog.
int g_last_accepted_font_index{-1};

int selectFontChoice(QComboBox* font_box, const OptionsModel::FontChoice& choice)
{
    int index{-1};
    for (int i = font_box->count() - 1; i >= 0; --i) {
        const QVariant data = font_box->itemData(i);
        if (data.canConvert<OptionsModel::FontChoice>() && data.value<OptionsModel::FontChoice>() == choice) {
            index = i;
            break;
        }
    }
    if (index == -1) {
        const QSignalBlocker blocker(font_box);
        font_box->insertItem(0, QFontInfo(OptionsModel::getFontForChoice(choice)).family(),
                             QVariant::fromValue(choice));
        index = 0;
    }
    font_box->setCurrentIndex(index);
    return index;
}

/// A language of the list by its native names and its code: "Deutsch - Deutschland (de_DE)", "English (en)". A code
/// that names no language stands alone.
QString LanguageItemText(const QString& code)
{
    const QLocale locale(code);
    if (locale.language() == QLocale::C) return code;
    if (code.contains("_")) {
        return locale.nativeLanguageName() + QString(" - ") + locale.nativeTerritoryName() + QString(" (") + code +
               QString(")");
    }
    return locale.nativeLanguageName() + QString(" (") + code + QString(")");
}

/// The proxy as the node would print it: its socket path, or its address and port.
std::string ProxyText(const Proxy& proxy)
{
    return proxy.m_uses_socket_path ? proxy.m_socket_path : proxy.m_endpoint.ToStringAddrPort();
}
} // namespace

ProxyAddressValidator::ProxyAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ProxyAddressValidator::validate(QString& input, int& /*pos*/) const
{
    uint16_t port{0};
    std::string hostname;
    // The port has a field of its own.
    if (!SplitHostPort(input.toStdString(), port, hostname) || port != 0) return QValidator::Invalid;
    const CService service = LookupNumeric(input.toStdString(), 9050);
    return service.IsValid() ? QValidator::Acceptable : QValidator::Invalid;
}

void fillFontChoices(QComboBox* font_box, QLabel* preview)
{
    font_box->addItem(QObject::tr("Embedded \"%1\"").arg(QFontInfo(GUIUtil::fixedPitchFont(true)).family()),
                      QVariant::fromValue(OptionsModel::FontChoice{OptionsModel::FontChoiceAbstract::EmbeddedFont}));
    font_box->addItem(QObject::tr("Default system font \"%1\"").arg(QFontInfo(GUIUtil::fixedPitchFont(false)).family()),
                      QVariant::fromValue(OptionsModel::FontChoice{OptionsModel::FontChoiceAbstract::BestSystemFont}));
    font_box->addItem(QObject::tr("Custom…"));

    const auto on_change = [font_box, preview](int index) {
        const QVariant data = font_box->itemData(index);
        QFont font;
        if (data.canConvert<OptionsModel::FontChoice>()) {
            font = OptionsModel::getFontForChoice(data.value<OptionsModel::FontChoice>());
        } else {
            bool ok;
            font = QFontDialog::getFont(&ok, GUIUtil::fixedPitchFont(false), font_box->parentWidget());
            if (!ok) {
                font_box->setCurrentIndex(g_last_accepted_font_index);
                return;
            }
            index = selectFontChoice(font_box, OptionsModel::FontChoice{font});
        }
        if (preview) preview->setFont(font);
        g_last_accepted_font_index = index;
    };
    QObject::connect(font_box, qOverload<int>(&QComboBox::currentIndexChanged), font_box, on_change);
    on_change(font_box->currentIndex());
}

OptionsDialog::OptionsDialog(QWidget* parent, bool enable_wallet)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMaximizeButtonHint),
      ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);
    ui->verticalLayout->setStretchFactor(ui->tabWidget, 1);

    ui->databaseCache->setRange(4, INT_MAX);
    ui->threadsScriptVerif->setRange(-GetNumCores(), 15);

    ui->pruneWarning->setVisible(false);
    ui->pruneWarning->setStyleSheet(RED_TEXT);
    ui->pruneSize->setEnabled(false);
    connect(ui->prune, &QPushButton::toggled, ui->pruneSize, &QWidget::setEnabled);
    ui->pruneSizeNote->setVisible(false);

    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    ui->proxyPort->setValidator(PortValidator(this));
    ui->proxyIpTor->setEnabled(false);
    ui->proxyPortTor->setEnabled(false);
    ui->proxyPortTor->setValidator(PortValidator(this));
    // A port of five digits shows whole in every look.
    for (QLineEdit* port : {ui->proxyPort, ui->proxyPortTor}) {
        GUIUtil::FitWidthToText(port, QString::number(HIGHEST_PORT));
    }
    connect(ui->connectSocks, &QPushButton::toggled, ui->proxyIp, &QValidatedLineEdit::setEnabled);
    connect(ui->connectSocks, &QPushButton::toggled, ui->proxyPort, &QWidget::setEnabled);
    connect(ui->connectSocks, &QPushButton::toggled, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->connectSocksTor, &QPushButton::toggled, ui->proxyIpTor, &QValidatedLineEdit::setEnabled);
    connect(ui->connectSocksTor, &QPushButton::toggled, ui->proxyPortTor, &QWidget::setEnabled);
    connect(ui->connectSocksTor, &QPushButton::toggled, this, &OptionsDialog::updateProxyValidationState);

    if (!enable_wallet) {
        ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabWallet));
        ui->thirdPartyTxUrlsLabel->setVisible(false);
        ui->thirdPartyTxUrls->setVisible(false);
    }

    const QString product{build::PRODUCT_NAME};
    ui->externalSignerPath->setToolTip(ui->externalSignerPath->toolTip().arg(product));
    ui->quorvaneAtStartup->setToolTip(ui->quorvaneAtStartup->toolTip().arg(product));
    ui->quorvaneAtStartup->setText(ui->quorvaneAtStartup->text().arg(product));
    ui->openQuorvaneConfButton->setToolTip(ui->openQuorvaneConfButton->toolTip().arg(product));
    ui->lang->setToolTip(ui->lang->toolTip().arg(product));

    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(""));
    for (const QString& lang_str : QDir(":translations").entryList()) {
        ui->lang->addItem(LanguageItemText(lang_str), QVariant(lang_str));
    }
    ui->unit->setModel(new QuorvaneUnits(this));

    mapper = new QDataWidgetMapper(this);
    mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    mapper->setOrientation(Qt::Vertical);
    auto* delegate = new ChangedControlsDelegate(mapper);
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &OptionsDialog::reject);
    mapper->setItemDelegate(delegate);

    ui->proxyIp->setCheckValidator(new ProxyAddressValidator(this));
    ui->proxyIpTor->setCheckValidator(new ProxyAddressValidator(this));
    connect(ui->proxyIp, &QValidatedLineEdit::validationDidChange, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyIpTor, &QValidatedLineEdit::validationDidChange, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyPort, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyPortTor, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ui->showTrayIcon->setChecked(false);
        ui->showTrayIcon->setEnabled(false);
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    }

    fillFontChoices(ui->moneyFont, ui->moneyFont_preview);
    GUIUtil::handleCloseWindowShortcut(this);

    // The foot scrolls where its lists are longer than the screen leaves room for.
    m_foot_area = new QScrollArea(this);
    m_foot_area->setObjectName("footScrollArea");
    m_foot_area->setFrameShape(QFrame::NoFrame);
    m_foot_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_foot_area->setWidgetResizable(true);
    m_foot_area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_foot_area->viewport()->setAutoFillBackground(false);
    const int foot_index{ui->verticalLayout->indexOf(ui->frame)};
    ui->verticalLayout->removeWidget(ui->frame);
    m_foot_area->setWidget(ui->frame);
    ui->frame->setAutoFillBackground(false);
    ui->verticalLayout->insertWidget(foot_index, m_foot_area);
    m_foot_area->setMinimumHeight(1);
    // Watched before the room for the wrapped text below, which then counts the foot's height as set here.
    installEventFilter(this);
    fitFoot();
    // The foot's lists of options wrap, and take their lines from the pages above unless the dialog grows for them.
    GUIUtil::KeepRoomForWrappedText(this);
}

bool OptionsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
                            event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal)) {
        fitFoot();
        // Placed where its frame is on the screen, as it opens at the size that its foot now lets it take.
        if (event->type() == QEvent::Show) GUIUtil::FitOnScreen(*this, {});
    }
    return QDialog::eventFilter(watched, event);
}

void OptionsDialog::fitFoot()
{
    QLayout& layout{*this->layout()};
    const QMargins margins{layout.contentsMargins()};
    const int width{std::max(this->width(), minimumSizeHint().width()) - margins.left() - margins.right()};
    // The foot's lists at full length, and beside the scroll bar that they need where they are cut.
    const auto needed{[this](int at) {
        const int height{ui->frame->heightForWidth(at)};
        return height < 0 ? ui->frame->sizeHint().height() : height;
    }};
    const int whole{needed(width)};
    const int beside_bar{needed(width - m_foot_area->verticalScrollBar()->sizeHint().width())};
    const int least{std::min(whole, 3 * fontMetrics().lineSpacing())};
    // The foot's own least height is set, never 0, so that the layout counts it as it stands.
    const int rest{std::max(layout.totalMinimumSize().height(), layout.totalMinimumHeightForWidth(this->width())) -
                   std::max(1, m_foot_area->minimumHeight())};
    const int room{(screen() ? screen()->availableGeometry().height() : INT_MAX / 2) -
                   GUIUtil::WINDOW_FRAME_HEIGHT_ALLOWANCE};
    const int height{room - rest >= whole ? whole : std::max(least, room - rest)};
    if (m_foot_area->minimumHeight() != height) m_foot_area->setMinimumHeight(height);
    const int most{height < whole ? beside_bar : whole};
    if (m_foot_area->maximumHeight() != most) m_foot_area->setMaximumHeight(most);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
}

void OptionsDialog::setModel(OptionsModel* _model)
{
    model = _model;
    if (model) {
        if (model->getRestartRequired()) showRestartWarning(true);
        ui->pruneSize->setRange(1, INT_MAX);
        const QString overridden = model->getOverriddenByCommandLine();
        GUIUtil::ShowOptionsWhole(*ui->overriddenByCommandLineLabel, overridden.isEmpty() ? tr("none") : overridden);
        const QString set_in_config_file = model->getSetInConfigFile();
        GUIUtil::ShowOptionsWhole(*ui->setInConfigFileLabel,
                                  set_in_config_file.isEmpty() ? tr("none") : set_in_config_file);

        mapper->setModel(model);
        setMapper();
        // The configuration file's proxy for every network takes the place of any chosen here, and the command line
        // passes over one chosen here once it negates -proxy: the box shows the one that the node uses, and OK writes
        // nothing for it.
        const auto held_proxy{model->getHeldProxy()};
        if (held_proxy) {
            for (QWidget* widget : {static_cast<QWidget*>(ui->connectSocks), static_cast<QWidget*>(ui->proxyIp),
                                    static_cast<QWidget*>(ui->proxyPort)}) {
                mapper->removeMapping(widget);
            }
        }
        // The node reads any other option that the command line gives from there: its control shows that value, and OK
        // writes nothing for it.
        std::vector<std::pair<QWidget*, OptionsModel::HeldByCommandLine>> held_by_command_line;
        for (int row{0}; row < OptionsModel::OptionIDRowCount; ++row) {
            QWidget* control{mapper->mappedWidgetAt(row)};
            if (!control) continue;
            auto held{model->getHeldByCommandLine(static_cast<OptionsModel::OptionID>(row))};
            if (!held) continue;
            mapper->removeMapping(control);
            held_by_command_line.emplace_back(control, std::move(*held));
        }
        // A language that the list lacks, such as one whose texts only the toolkit translates, is the one in use all
        // the same: it is added under its own name rather than showing as none.
        QString language{model->getOption(OptionsModel::Language).toString()};
        for (const auto& [control, held] : held_by_command_line) {
            if (control == ui->lang) language = held.value.toString();
        }
        if (!language.isEmpty() && ui->lang->findData(language) < 0) {
            ui->lang->addItem(LanguageItemText(language), QVariant(language));
        }
        mapper->toFirst();
        // All the values first, since a box that is ticked frees the fields that depend on it.
        for (const auto& [control, held] : held_by_command_line) {
            control->metaObject()->userProperty().write(control, held.value);
        }
        for (const auto& [control, held] : held_by_command_line) {
            control->setEnabled(false);
            control->setToolTip(tr("This cannot be changed here while %1 is given on the command line: the client "
                                   "uses that value in place of one chosen here.")
                                    .arg(held.entry) +
                                " " + tr("Start without it first."));
            m_held_by_command_line.insert(control);
        }
        if (held_proxy) {
            m_proxy_held = true;
            // With no proxy in use, the fields keep what the dialog has, for when the proxy is free again.
            const bool given{held_proxy->is_set || !held_proxy->ip.isEmpty()};
            ui->proxyIp->setText(given ? held_proxy->ip : model->getOption(OptionsModel::ProxyIP).toString());
            ui->proxyPort->setText(given ? held_proxy->port : model->getOption(OptionsModel::ProxyPort).toString());
            ui->connectSocks->setChecked(held_proxy->is_set);
            ui->connectSocks->setEnabled(false);
            ui->proxyIp->setEnabled(false);
            ui->proxyPort->setEnabled(false);
            ui->connectSocks->setToolTip(
                held_proxy->on_command_line
                    ? tr("The proxy cannot be changed here while %1 is given on the command line: the client passes "
                         "over a proxy chosen here.")
                              .arg(held_proxy->entry) +
                          " " + tr("Start without it first.")
                    : tr("The proxy cannot be changed here while %1 is set in the configuration file: the client uses "
                         "that one in place of a proxy chosen here.")
                              .arg(held_proxy->entry) +
                          " " + tr("Remove it from the configuration file first."));
        }

        showNodeRules();
        // A choice beside which the node would refuse to start is not offered; the box says what holds it.
        updateHeldChoices();
        for (QCheckBox* box : {ui->allowIncoming, ui->connectSocks, ui->connectSocksTor, ui->prune}) {
            connect(box, &QCheckBox::toggled, this, &OptionsDialog::updateHeldChoices);
        }

        const auto font_choice =
            model->data(model->index(OptionsModel::FontForMoney, 0), Qt::EditRole).value<OptionsModel::FontChoice>();
        selectFontChoice(ui->moneyFont, font_choice);
        updateDefaultProxyNets();
    }

    // Connected after the controls were loaded, so that loading shows no warning.
    for (QCheckBox* box : {ui->prune, ui->spendZeroConfChange, ui->allowIncoming, ui->enableServer, ui->connectSocks,
                           ui->connectSocksTor}) {
        connect(box, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning);
    }
    connect(ui->prune, &QCheckBox::clicked, this, &OptionsDialog::togglePruneWarning);
    for (QSpinBox* box : {ui->pruneSize, ui->databaseCache, ui->threadsScriptVerif}) {
        connect(box, qOverload<int>(&QSpinBox::valueChanged), [this](int value) { showRestartWarning(value != 0); });
    }
    connect(ui->externalSignerPath, &QLineEdit::textChanged, [this] { showRestartWarning(); });
    connect(ui->lang, &QValueComboBox::valueChanged, [this] { showRestartWarning(); });
    connect(ui->thirdPartyTxUrls, &QLineEdit::textChanged, [this] { showRestartWarning(); });
}

void OptionsDialog::showNodeRules()
{
    // The rows of a box that the node's start switches off read off; the box says which rule does it. Its tool tip is
    // the one that it has while it is free.
    const std::tuple<QCheckBox*, OptionsModel::OptionID, QString> switched_off[]{
        {ui->allowIncoming, OptionsModel::Listen,
         tr("Incoming connections are off while %1 is set: the client then allows them only when this box is "
            "ticked.")},
        {ui->mapPortNatpmp, OptionsModel::UseNatpmp,
         tr("Port mapping is off while %1 is set: the client then maps its port only when this box is ticked.")},
    };
    for (const auto& [box, row, text] : switched_off) {
        if (m_held_by_command_line.contains(box)) continue;
        if (const auto entry{model->getSwitchedOffBy(row)}) box->setToolTip(text.arg(*entry));
    }
    if (!m_proxy_held) {
        if (const auto in_use{CommandLineProxyInUse()}; in_use && NamesProxy(*in_use)) {
            ui->connectSocks->setToolTip(tr("The client uses %1 from the command line while no proxy is kept here: a "
                                            "proxy chosen here, or switched off, takes its place.")
                                             .arg(QString::fromStdString("-proxy=" + *in_use)));
        } else if (in_use) {
            ui->connectSocks->setToolTip(tr("The client uses no proxy, as %1 from the command line gives none, while "
                                            "no proxy is kept here: a proxy chosen here takes its place.")
                                             .arg(QString::fromStdString("-proxy=" + *in_use)));
        }
    }

    // A prune value that the size box cannot hold is named beside it, as the client reads it.
    if (const auto beyond{model->getPruneBeyondBox()}) {
        const bool on_request{beyond->mib == 1};
        if (on_request) {
            // There is no size to show.
            ui->pruneSizeNote->setText(tr("only when asked to (%1)").arg(beyond->entry));
            ui->pruneSizeNote->setToolTip(
                tr("The client prunes blocks only when the pruneblockchain command asks it to, at no set size."));
        } else {
            ui->pruneSizeNote->setText(tr("the client keeps %1 MiB (%2)").arg(beyond->mib).arg(beyond->entry));
            ui->pruneSizeNote->setToolTip(
                tr("The client keeps %1 MiB of blocks, which is no whole number of GB: the box shows it rounded up.")
                    .arg(beyond->mib));
        }
        ui->pruneSizeNote->setVisible(true);
        ui->pruneSize->setVisible(!on_request);
        ui->pruneSizeUnitLabel->setVisible(!on_request);
        // A switch or size chosen here takes the place of that value.
        const auto chosen = [this] {
            m_prune_chosen = true;
            ui->pruneSizeNote->setVisible(false);
            ui->pruneSize->setVisible(true);
            ui->pruneSizeUnitLabel->setVisible(true);
        };
        connect(ui->prune, &QCheckBox::toggled, ui->pruneSizeNote, chosen);
        connect(ui->pruneSize, qOverload<int>(&QSpinBox::valueChanged), ui->pruneSizeNote, chosen);
    }
}

void OptionsDialog::updateHeldChoices()
{
    struct Choice {
        QCheckBox* box;
        OptionsModel::OptionID row;
        bool OptionsModel::StartChoices::*chosen;
        /// The tool tips while it is held ticked and unticked, with the options that hold it in place of %1.
        QString held_checked;
        QString held_unchecked;
    };
    const QString remove{tr("Remove it from the configuration file or the command line first.")};
    const Choice choices[]{
        {ui->allowIncoming, OptionsModel::Listen, &OptionsModel::StartChoices::listen,
         tr("Incoming connections cannot be switched off while %1 is set: the client would not start.") + " " + remove,
         tr("Incoming connections cannot be switched on while %1 is set: the client would not start.") + " " + remove},
        {ui->connectSocks, OptionsModel::UseProxy, &OptionsModel::StartChoices::proxy,
         tr("The proxy cannot be switched off while %1 is set and no other proxy reaches the Tor network: the client "
            "would not start.") +
             " " + remove,
         tr("The proxy cannot be switched on while %1 is set, since a proxy switches incoming connections off: the "
            "client would not start.") +
             " " + remove},
        {ui->connectSocksTor, OptionsModel::UseSeparateProxyTor, &OptionsModel::StartChoices::onion,
         tr("The proxy for Tor onion services cannot be switched off while %1 is set and no other proxy reaches the "
            "Tor network: the client would not start.") +
             " " + remove,
         tr("The proxy for Tor onion services cannot be switched on while %1 is set: the client would not start.") +
             " " + remove},
        {ui->prune, OptionsModel::Prune, &OptionsModel::StartChoices::prune,
         tr("Pruning cannot be switched off while %1 is set: the client would not start.") + " " + remove,
         tr("Pruning cannot be switched on while %1 is set: the client would not start.") + " " + remove},
    };
    if (!model) return;
    // A box that shows what the command line or the configuration file decides in place of the dialog: the start
    // reads the choice kept here beside that.
    const auto held_elsewhere = [this](const Choice& choice) {
        return m_held_by_command_line.contains(choice.box) || (m_proxy_held && choice.box == ui->connectSocks);
    };
    OptionsModel::StartChoices chosen{};
    for (const Choice& choice : choices) {
        chosen.*choice.chosen =
            held_elsewhere(choice) ? model->getOption(choice.row).toBool() : choice.box->isChecked();
        if (!m_free_tool_tips.contains(choice.box)) m_free_tool_tips.insert(choice.box, choice.box->toolTip());
    }
    // What the start refuses already, as after an edit of the configuration file, is for the user to undo here.
    const bool starts{model->getRefusedBeside(chosen).isEmpty()};
    for (const Choice& choice : choices) {
        if (held_elsewhere(choice)) continue;
        OptionsModel::StartChoices changed{chosen};
        changed.*choice.chosen = !(chosen.*choice.chosen);
        const QString held_by{starts ? model->getRefusedBeside(changed) : QString{}};
        choice.box->setEnabled(held_by.isEmpty());
        choice.box->setToolTip(
            held_by.isEmpty() ? m_free_tool_tips.value(choice.box)
                              : (chosen.*choice.chosen ? choice.held_checked : choice.held_unchecked).arg(held_by));
    }
}

void OptionsDialog::setCurrentTab(OptionsDialog::Tab tab)
{
    QWidget* tab_widget = nullptr;
    if (tab == OptionsDialog::Tab::MainPage) tab_widget = ui->tabMain;
    if (tab == OptionsDialog::Tab::NetworkPage) tab_widget = ui->tabNetwork;
    if (tab_widget && ui->tabWidget->currentWidget() != tab_widget) ui->tabWidget->setCurrentWidget(tab_widget);
}

void OptionsDialog::setMapper()
{
    // Written back in this order: a switch before the values that depend on it.
    mapper->addMapping(ui->quorvaneAtStartup, OptionsModel::StartOnSystemStartup);
    mapper->addMapping(ui->threadsScriptVerif, OptionsModel::ThreadsScriptVerif);
    mapper->addMapping(ui->databaseCache, OptionsModel::DatabaseCache);
    mapper->addMapping(ui->prune, OptionsModel::Prune);
    mapper->addMapping(ui->pruneSize, OptionsModel::PruneSize);
    mapper->addMapping(ui->spendZeroConfChange, OptionsModel::SpendZeroConfChange);
    mapper->addMapping(ui->coinControlFeatures, OptionsModel::CoinControlFeatures);
    mapper->addMapping(ui->subFeeFromAmount, OptionsModel::SubFeeFromAmount);
    mapper->addMapping(ui->externalSignerPath, OptionsModel::ExternalSignerPath);
    mapper->addMapping(ui->m_enable_psbt_controls, OptionsModel::EnablePSBTControls);
    mapper->addMapping(ui->mapPortNatpmp, OptionsModel::UseNatpmp);
    mapper->addMapping(ui->allowIncoming, OptionsModel::Listen);
    mapper->addMapping(ui->enableServer, OptionsModel::Server);
    mapper->addMapping(ui->connectSocks, OptionsModel::UseProxy);
    mapper->addMapping(ui->proxyIp, OptionsModel::ProxyIP);
    mapper->addMapping(ui->proxyPort, OptionsModel::ProxyPort);
    mapper->addMapping(ui->connectSocksTor, OptionsModel::UseSeparateProxyTor);
    mapper->addMapping(ui->proxyIpTor, OptionsModel::ProxyIPTor);
    mapper->addMapping(ui->proxyPortTor, OptionsModel::ProxyPortTor);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        mapper->addMapping(ui->showTrayIcon, OptionsModel::ShowTrayIcon);
        mapper->addMapping(ui->minimizeToTray, OptionsModel::MinimizeToTray);
    }
    mapper->addMapping(ui->minimizeOnClose, OptionsModel::MinimizeOnClose);
    mapper->addMapping(ui->lang, OptionsModel::Language);
    mapper->addMapping(ui->unit, OptionsModel::DisplayUnit);
    mapper->addMapping(ui->thirdPartyTxUrls, OptionsModel::ThirdPartyTxUrls);
}

void OptionsDialog::setOkButtonState(bool fState)
{
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_resetButton_clicked()
{
    if (!model) return;
    const QString reset_dialog_text = tr("Client restart required to activate changes.") + "<br><br>" +
                                      tr("Current settings will be backed up at \"%1\".")
                                          .arg(m_client_model ? m_client_model->dataDir() : QString()) +
                                      "<br><br>" + tr("Client will be shut down. Do you want to proceed?");
    const auto answer = GUIUtil::MessageBox::question(this, tr("Confirm options reset"), reset_dialog_text,
                                                      QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel) return;

    model->Reset();
    close();
    Q_EMIT quitOnReset();
}

void OptionsDialog::on_openQuorvaneConfButton_clicked()
{
    GUIUtil::MessageBox config_msgbox(this);
    config_msgbox.setIcon(QMessageBox::Information);
    config_msgbox.setWindowTitle(tr("Configuration options"));
    config_msgbox.setText(tr("The configuration file is used to specify advanced user options which override GUI "
                             "settings. Additionally, any command-line options will override this configuration "
                             "file."));
    QPushButton* open_button = config_msgbox.addButton(tr("Continue"), QMessageBox::ActionRole);
    config_msgbox.addButton(tr("Cancel"), QMessageBox::RejectRole);
    config_msgbox.setDefaultButton(open_button);
    config_msgbox.exec();
    if (config_msgbox.clickedButton() != open_button) return;

    if (!GUIUtil::openQuorvaneConf()) {
        GUIUtil::MessageBox::critical(this, tr("Error"), tr("The configuration file could not be opened."));
    }
}

void OptionsDialog::on_okButton_clicked()
{
    model->setData(model->index(OptionsModel::FontForMoney, 0), ui->moneyFont->itemData(ui->moneyFont->currentIndex()));
    // A write that the settings file refused is kept for this run only; the user must hear of it before the dialog
    // closes as if everything were saved.
    if (!mapper->submit() ||
        (m_prune_chosen && ui->prune->isChecked() && !model->keepPruneSizeShown(ui->pruneSize->value()))) {
        GUIUtil::MessageBox box(QMessageBox::Warning, build::PRODUCT_NAME, tr("Settings file could not be written."),
                                QMessageBox::Ok, this);
        box.setInformativeText(tr("The changes are kept for this run only, and are lost when the client restarts. "
                                  "Check that the settings file is writable."));
        box.setTextFormat(Qt::PlainText);
        GUIUtil::ShowOptionsWhole(box);
        box.exec();
        return;
    }
    accept();
    updateDefaultProxyNets();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

void OptionsDialog::on_showTrayIcon_stateChanged(int state)
{
    if (state == Qt::Checked) {
        ui->minimizeToTray->setEnabled(true);
    } else {
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    }
}

void OptionsDialog::togglePruneWarning(bool /*enabled*/)
{
    ui->pruneWarning->setVisible(ui->pruneWarning->isHidden());
}

void OptionsDialog::showRestartWarning(bool fPersistent)
{
    ui->statusLabel->setStyleSheet(RED_TEXT);
    if (fPersistent) {
        ui->statusLabel->setText(tr("Client restart required to activate changes."));
    } else {
        ui->statusLabel->setText(tr("This change would require a client restart."));
        QTimer::singleShot(RESTART_WARNING_MS, this, &OptionsDialog::clearStatusLabel);
    }
}

void OptionsDialog::clearStatusLabel()
{
    ui->statusLabel->clear();
    if (model && model->getRestartRequired()) showRestartWarning(true);
}

void OptionsDialog::updateProxyValidationState()
{
    QValidatedLineEdit* proxy_ip = ui->proxyIp;
    QValidatedLineEdit* proxy_ip_tor = ui->proxyIpTor;
    if (proxy_ip->isValid() && HoldsPort(*ui->proxyPort) && HoldsPort(*ui->proxyPortTor)) {
        setOkButtonState(proxy_ip_tor->isValid());
        clearStatusLabel();
    } else {
        setOkButtonState(false);
        ui->statusLabel->setStyleSheet(RED_TEXT);
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

void OptionsDialog::updateDefaultProxyNets()
{
    if (!model) return;
    std::string proxy_text = ui->proxyIp->text().toStdString();
    if (!IsUnixSocketPath(proxy_text)) {
        const std::optional<CNetAddr> address = LookupHost(proxy_text, /*allow_lookup=*/false);
        const uint16_t port = static_cast<uint16_t>(ui->proxyPort->text().toUShort());
        proxy_text = CService{address.value_or(CNetAddr{}), port}.ToStringAddrPort();
    }
    const auto reaches = [&](Network net) {
        const std::optional<Proxy> proxy = model->node().getProxy(net);
        return proxy && ProxyText(*proxy) == proxy_text;
    };
    ui->proxyReachIPv4->setChecked(reaches(NET_IPV4));
    ui->proxyReachIPv6->setChecked(reaches(NET_IPV6));
    ui->proxyReachTor->setChecked(reaches(NET_ONION));
}
