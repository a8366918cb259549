/*
 * Asks where the data directory lies and whether to prune, and holds the answer back until the
 * rest of it is stored. pickDataDirectory() runs the dialog and leaves the choice in
 * g_waiting_choice; keepDataDirectoryChoice() later writes it to the settings. While the dialog is
 * open, a changed path goes through queuePathCheck() to the checker's thread, which fetches the
 * newest one with takePathToCheck() and answers through setStatus() on the GUI thread. m_mutex
 * guards the path and the request flag that the two threads share.
 */
#include "qt/app/intro.h"

#include "common/args.h"
#include "common/chain_selection.h"
#include "consensus/chain_params.h"
#include "interfaces/ui_signals.h"
#include "qt/app/quorvane.h"
#include "qt/forms/ui_intro.h"
#include "qt/widgets/guiutil.h"
#include "qt/widgets/guiutil_boxes.h"
#include "util/build_settings.h"
#include "util/fs.h"
#include "util/fs_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace {

constexpr uint64_t GB_BYTES{1'000'000'000};
/// Block data a day, for the age of the backups that a pruned store can still restore.
constexpr double BLOCK_BYTES_PER_DAY{324'000'000};
/// Space beyond the chain below which pruning is suggested.
constexpr int64_t SPARE_GB{10};
/// The first year of the chain.
constexpr int CHAIN_START_YEAR{2026};

/// The prune target the dialog offers for a -prune in MiB: 2 GB for none or manual pruning, else the size rounded up.
int64_t PruneTargetGB(int64_t prune_MiB)
{
    if (prune_MiB == 0 || prune_MiB == 1) return 2;
    // Adding GB_BYTES - 1 before the division rounds up: 1907 MiB is 1,999,634,432 bytes and gives
    // 2, while 1908 MiB is 2,000,683,008 bytes and gives 3.
    return (prune_MiB * 1024 * 1024 + GB_BYTES - 1) / GB_BYTES;
}

/// The directory that an accepted dialog chose, and the GUI settings that record it once the answer is stored whole.
struct WaitingChoice {
    QString data_dir;
    QString organization;
    QString application;
};

/// Read and written on the GUI thread.
std::optional<WaitingChoice> g_waiting_choice;
/// Whether `g_waiting_choice` holds one, for a question from any thread.
std::atomic<bool> g_choice_waiting{false};

/// A label's style in a warning colour that reads on the dialog's background in either look.
QString WarningStyle(const QColor& colour, const QPalette& palette)
{
    return QStringLiteral("QLabel { color: %1 }")
        .arg(GUIUtil::ReadableOn(colour, palette.color(QPalette::Window)).name());
}

} // namespace

// Runs on the checker's thread. A failure in one step leaves `error` set, which skips the later
// steps and ends in ST_ERROR; a path that merely does not exist is no failure and keeps the first
// message.
void FreespaceChecker::check()
{
    const fs::path data_dir{GUIUtil::QStringToPath(m_query->takePathToCheck())};
    QString message{tr("A new data directory will be created.")};
    int status{ST_OK};
    uint64_t available{0};

    std::error_code error;
    // The space is asked of the nearest ancestor that exists.
    fs::path parent{data_dir};
    fs::path previous;
    // For /data/a/b with only /data present, this walks up to /data. An empty path or a bare name
    // has no parent, so the loop stops at once and the space is asked of that path itself.
    while (!error && parent.has_parent_path() && !fs::exists(parent, error)) {
        parent = parent.parent_path();
        // A root is its own parent, so a root that does not exist, such as a drive that is not
        // mounted, would keep the loop running for ever without this test.
        if (parent == previous) break;
        previous = parent;
    }
    if (!error) {
        if (const fs::space_info space{fs::space(parent, error)}; !error) available = space.available;
    }
    if (!error) {
        const bool exists{fs::exists(data_dir, error)};
        if (!error && exists) {
            if (fs::is_directory(data_dir, error)) {
                message = tr("Directory already exists. Add %1 if you intend to create a new directory here.")
                              .arg("<code>" + QDir::toNativeSeparators("/") + tr("name") + "</code>");
            } else if (!error) {
                status = ST_ERROR;
                message = tr("Path already exists, and is not a directory.");
            }
        }
    }
    if (error) {
        status = ST_ERROR;
        message = tr("Cannot create data directory here.");
    }
    Q_EMIT reply(status, message, available);
}

Intro::Intro(QWidget* parent, int64_t blockchain_size_gb, int64_t chain_state_size_gb)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui::Intro>()},
      m_blockchain_size_gb{blockchain_size_gb},
      m_chain_state_size_gb{chain_state_size_gb},
      m_prune_target_gb{PruneTargetGB(gArgs.GetIntegerArg<int64_t>("-prune", 0))}
{
    m_ui->setupUi(this);
    m_ui->welcomeLabel->setText(m_ui->welcomeLabel->text().arg(build::PRODUCT_NAME));
    m_ui->storageLabel->setText(m_ui->storageLabel->text().arg(build::PRODUCT_NAME));
    m_ui->lblExplanation1->setText(m_ui->lblExplanation1->text()
                                       .arg(build::PRODUCT_NAME)
                                       .arg(m_blockchain_size_gb)
                                       .arg(CHAIN_START_YEAR)
                                       .arg(tr("Quorvane")));
    m_ui->lblExplanation2->setText(m_ui->lblExplanation2->text().arg(build::PRODUCT_NAME));

    // The range comes before the value, because a spin box clamps a value to the range it has at
    // that moment and could cut down a large -prune.
    m_ui->pruneGB->setRange(1, std::numeric_limits<int>::max());
    if (gArgs.IsArgSet("-prune")) {
        m_prune_checkbox_is_default = false;
        // A -prune that is set decides the matter, so the box is locked: 0 leaves it clear, 1
        // ticks it with 2 GB shown, and 550 ticks it with 1 GB shown.
        m_ui->prune->setChecked(gArgs.GetIntegerArg<int64_t>("-prune", 0) >= 1);
        m_ui->prune->setEnabled(false);
    }
    m_ui->pruneGB->setValue(static_cast<int>(m_prune_target_gb));
    m_ui->pruneGB->setToolTip(m_ui->prune->toolTip());
    m_ui->lblPruneSuffix->setToolTip(m_ui->prune->toolTip());
    updateStorageEstimate(m_ui->prune->isChecked());

    // The handlers are connected after the starting values are in place, so setting those does not
    // run them; the call above has filled in the estimate once instead.
    connect(m_ui->prune, &QCheckBox::toggled, this, [this](bool prune_checked) {
        m_prune_checkbox_is_default = false;
        updateStorageEstimate(prune_checked);
        refreshFreeSpaceText();
    });
    connect(m_ui->pruneGB, qOverload<int>(&QSpinBox::valueChanged), this, [this](int prune_gb) {
        m_prune_target_gb = prune_gb;
        updateStorageEstimate(m_ui->prune->isChecked());
        refreshFreeSpaceText();
    });
    // The checker must be connected before setDirectoryChoice() sets the first path. A request
    // emitted with no receiver would leave m_signalled true, and queuePathCheck() would then emit
    // no other.
    startThread();
}

Intro::~Intro()
{
    // A check that is running calls back into this dialog through m_query, so the thread has to
    // end before m_mutex and the path are destroyed.
    m_thread->quit();
    m_thread->wait();
}

QString Intro::chosenDataDirectory()
{
    return m_ui->dataDirectory->text();
}

void Intro::setDirectoryChoice(const QString& data_dir)
{
    // A text that differs runs on_dataDirectory_textChanged(), which queues a check. Setting the
    // text already shown emits nothing, so the last verdict stays.
    m_ui->dataDirectory->setText(data_dir);
    const bool is_default{data_dir == GUIUtil::getDefaultDataDirectory()};
    m_ui->dataDirDefault->setChecked(is_default);
    m_ui->dataDirCustom->setChecked(!is_default);
    m_ui->dataDirectory->setEnabled(!is_default);
    m_ui->ellipsisButton->setEnabled(!is_default);
}

int64_t Intro::getPruneMiB() const
{
    if (!m_ui->prune->isChecked()) return 0;
    // The shift by 20 divides by the bytes of a MiB and rounds down: 2 GB gives 1907, which
    // PruneTargetGB() turns back into 2.
    return static_cast<int64_t>((static_cast<uint64_t>(m_prune_target_gb) * GB_BYTES) >> 20);
}

bool Intro::pickDataDirectory(bool& did_show_intro, int64_t& prune_MiB)
{
    did_show_intro = false;
    // A -datadir that is already set settles the question: no dialog, no waiting choice, and
    // `prune_MiB` stays as the caller left it.
    if (!gArgs.GetPathArg("-datadir").empty()) return true;

    QSettings settings;
    const QString default_dir{GUIUtil::getDefaultDataDirectory()};
    QString data_dir{settings.value("strDataDir", default_dir).toString()};

    // An fReset still true from a start that ended before keepDataDirectoryChoice() brings the
    // dialog back here, even though the chosen directory may exist by now.
    if (!fs::exists(GUIUtil::QStringToPath(data_dir)) || gArgs.GetBoolArg("-choosedatadir", false) ||
        settings.value("fReset", false).toBool() || gArgs.GetBoolArg("-resetguisettings", false)) {
        try {
            // Params() below supplies the sizes the dialog shows, so the network has to be
            // selected first.
            SelectParams(gArgs.GetChainType());
        } catch (const std::exception& exception) {
            InitError(Untranslated(exception.what()));
            GUIUtil::MessageBox::critical(nullptr, build::PRODUCT_NAME, tr("Error: %1").arg(exception.what()));
            ExitAtOnce(EXIT_FAILURE);
        }

        Intro intro{nullptr, static_cast<int64_t>(Params().AssumedBlockchainSize()),
                    static_cast<int64_t>(Params().AssumedChainStateSize())};
        intro.setDirectoryChoice(data_dir);
        intro.setWindowIcon(QIcon(":icons/quorvane"));
        did_show_intro = true;

        // What a cancel leaves, after an OK whose directory could not be made.
        const QVariant reset_before{settings.value("fReset")};
        while (true) {
            if (!intro.exec()) {
                // A value that was absent is removed again rather than written as false, so a
                // cancel leaves the settings as they were found.
                if (reset_before.isValid()) {
                    settings.setValue("fReset", reset_before);
                } else {
                    settings.remove("fReset");
                }
                return false;
            }
            data_dir = intro.chosenDataDirectory();
            // Asked for again before the directory is made, which a later start would otherwise take as chosen.
            settings.setValue("fReset", true);
            settings.sync();
            try {
                if (CreateDirectoriesIfMissing(GUIUtil::QStringToPath(data_dir))) {
                    fs::create_directories(GUIUtil::QStringToPath(data_dir) / "wallets");
                }
                // Only a directory that could be made leaves the loop. After a failure the same
                // dialog object is shown again, with the user's entries still in it.
                break;
            } catch (const fs::filesystem_error&) {
                GUIUtil::MessageBox::critical(
                    nullptr, build::PRODUCT_NAME,
                    tr("Error: Specified data directory \"%1\" cannot be created.").arg(data_dir));
            }
        }
        prune_MiB = intro.getPruneMiB();
        g_waiting_choice = WaitingChoice{data_dir, settings.organizationName(), settings.applicationName()};
        g_choice_waiting = true;
    }
    // Reached with or without the dialog. The default directory is not passed on, so -datadir
    // stays unset for it.
    if (data_dir != default_dir) gArgs.SoftSetArg("-datadir", PathToUtf8String(GUIUtil::QStringToPath(data_dir)));
    return true;
}

void Intro::keepDataDirectoryChoice()
{
    if (!g_waiting_choice) return;
    // The names of the settings that were read, which the network's application name has replaced since.
    QSettings settings{g_waiting_choice->organization, g_waiting_choice->application};
    settings.setValue("strDataDir", g_waiting_choice->data_dir);
    // The reset that -resetguisettings asks for cleared these same settings when they are also the network's, as on
    // the main network, and asked for the dialog once more at the next start, as after any reset: that stands.
    const bool reset_here{gArgs.GetBoolArg("-resetguisettings", false) &&
                          QCoreApplication::organizationName() == g_waiting_choice->organization &&
                          QCoreApplication::applicationName() == g_waiting_choice->application};
    if (!reset_here) settings.setValue("fReset", false);
    settings.sync();
    // Cleared only after the settings are written and synced, so choiceWaiting() stays true for
    // other threads until then.
    g_waiting_choice.reset();
    g_choice_waiting = false;
}

bool Intro::choiceWaiting()
{
    return g_choice_waiting;
}

QString Intro::takePathToCheck()
{
    // Reading the path and clearing the flag under one lock means no edit is lost: a path stored
    // before this is the one returned, and one stored after it finds the flag clear and emits a
    // new request.
    const QMutexLocker lock{&m_mutex};
    m_signalled = false;
    return m_path_to_check;
}

void Intro::queuePathCheck(const QString& path)
{
    const QMutexLocker lock{&m_mutex};
    m_path_to_check = path;
    // At most one request is pending. If /a, /ab and /abc are typed before the checker gets to
    // run, one signal is emitted and the check reads /abc. The signal crosses threads and is
    // therefore queued; a direct call would reach takePathToCheck() and block on the mutex held
    // here.
    if (!m_signalled) {
        m_signalled = true;
        Q_EMIT requestCheck();
    }
}

void Intro::setStatus(int status, const QString& message, quint64 bytes_available)
{
    if (status == FreespaceChecker::ST_ERROR) {
        m_ui->errorMessage->setText(tr("Error") + ": " + message);
        m_ui->errorMessage->setStyleSheet(WarningStyle(QColor(0xff6b6b), palette()));
        m_ui->freeSpace->setText("");
    } else {
        m_ui->errorMessage->setText(message);
        m_ui->errorMessage->setStyleSheet("");
        m_bytes_available = bytes_available;
        // The suggestion from free space gives way to -prune, which disables the box, and to a box
        // that has been toggled before. With a chain of 600 GB and a chain state of 10 GB, it
        // ticks the box below 620 GB free.
        if (m_ui->prune->isEnabled() && m_prune_checkbox_is_default) {
            m_ui->prune->setChecked(m_bytes_available <
                                    static_cast<uint64_t>(m_blockchain_size_gb + m_chain_state_size_gb + SPARE_GB) *
                                        GB_BYTES);
        }
        refreshFreeSpaceText();
    }
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(status != FreespaceChecker::ST_ERROR);
}

void Intro::refreshFreeSpaceText()
{
    QString text{tr("%n GB of space available", "", static_cast<int>(m_bytes_available / GB_BYTES))};
    const uint64_t required{static_cast<uint64_t>(m_required_space_gb)};
    // With 100 GB required, 99 GB free takes the first branch, 100 to 109 GB the second and 110 GB
    // the last. The first test also keeps the unsigned subtraction in the second from wrapping
    // below zero.
    if (m_bytes_available < required * GB_BYTES) {
        text += " " + tr("(of %n GB needed)", "", static_cast<int>(m_required_space_gb));
        m_ui->freeSpace->setStyleSheet(WarningStyle(QColor(0xff6b6b), palette()));
    } else if (m_bytes_available / GB_BYTES - required <= 9) {
        text += " " + tr("(%n GB needed for full chain)", "", static_cast<int>(m_required_space_gb));
        m_ui->freeSpace->setStyleSheet(WarningStyle(QColor(0xe0c040), palette()));
    } else {
        m_ui->freeSpace->setStyleSheet("");
    }
    m_ui->freeSpace->setText(text + ".");
}

void Intro::on_dataDirectory_textChanged(const QString& data_dir_str)
{
    // OK stays off from the edit until setStatus() receives a reply from the checker.
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    queuePathCheck(data_dir_str);
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir{QDir::toNativeSeparators(QFileDialog::getExistingDirectory(
        nullptr, tr("Choose data directory"), m_ui->dataDirectory->text(), QFileDialog::ShowDirsOnly))};
    // A cancelled file dialog returns an empty string, which must not replace the path already
    // entered.
    if (!dir.isEmpty()) m_ui->dataDirectory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    setDirectoryChoice(GUIUtil::getDefaultDataDirectory());
}

void Intro::on_dataDirCustom_clicked()
{
    // The current path is kept as a starting point for editing; since the text does not change, no
    // check is queued.
    m_ui->dataDirectory->setEnabled(true);
    m_ui->ellipsisButton->setEnabled(true);
}

void Intro::startThread()
{
    m_thread = new QThread(this);
    // The argument is the path query, not a QObject parent: an object with a parent cannot be
    // moved to another thread.
    auto* const checker{new FreespaceChecker(this)};
    checker->moveToThread(m_thread);
    connect(checker, &FreespaceChecker::reply, this, &Intro::setStatus);
    connect(this, &Intro::requestCheck, checker, &FreespaceChecker::check);
    // With no parent to delete it, the checker is freed when its thread finishes, which the
    // destructor brings about with quit().
    connect(m_thread, &QThread::finished, checker, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}

void Intro::updateStorageEstimate(bool prune_checked)
{
    m_required_space_gb = m_blockchain_size_gb + m_chain_state_size_gb;
    QString estimate{tr("At least %1 GB of data will be stored in this directory, and it will grow over time.")};
    // A target larger than the chain would prune nothing yet, so the full size stands. With a
    // chain of 600 GB and a chain state of 10 GB, a target of 2 needs 12 GB and a target of 700
    // needs 610 GB.
    if (prune_checked && m_prune_target_gb <= m_blockchain_size_gb) {
        m_required_space_gb = m_prune_target_gb + m_chain_state_size_gb;
        estimate = tr("Approximately %1 GB of data will be stored in this directory.");
    }
    m_ui->lblExplanation3->setVisible(prune_checked);
    m_ui->pruneGB->setEnabled(prune_checked);
    // The fraction is dropped, so the promise errs on the short side: 2 GB at 324 MB a day is 6.17
    // and shows as 6 days.
    const int days{static_cast<int>(static_cast<double>(m_prune_target_gb) * GB_BYTES / BLOCK_BYTES_PER_DAY)};
    m_ui->lblPruneSuffix->setText(tr("(sufficient to restore backups %n day(s) old)", "", days));
    m_ui->sizeWarningLabel->setText(
        tr("%1 will download and store a copy of the Quorvane block chain.").arg(build::PRODUCT_NAME) + " " +
        estimate.arg(m_required_space_gb) + " " + tr("The wallet will also be stored in this directory."));
    adjustSize();
}
