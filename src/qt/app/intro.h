#pragma once

#include <QDialog>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <memory>

namespace Ui {
class Intro;
} // namespace Ui

/// Judges a data directory that the user types, on a thread of its own so that typing never waits for the disk.
class FreespaceChecker : public QObject
{
    Q_OBJECT

public:
    /// Where the checker asks for the newest path to judge.
    class PathQuery
    {
    public:
        virtual ~PathQuery() = default;
        /// The newest path waiting to be checked; also ends the pending request. Called on the checker's thread.
        virtual QString takePathToCheck() = 0;
    };

    /// The path the directory can use.
    static constexpr int ST_OK{0};
    /// The path cannot be used.
    static constexpr int ST_ERROR{1};

    /// `query` must outlive the checker.
    explicit FreespaceChecker(PathQuery* query) : m_query{query} {}

public Q_SLOTS:
    void check();

Q_SIGNALS:
    /// `available` is the free space, in bytes, on the volume of the nearest existing ancestor; 0 if unknown.
    void reply(int status, const QString& message, quint64 available);

private:
    PathQuery* const m_query;
};

/// The first-run dialog that chooses the data directory, shows the space the chain needs and offers pruning.
class Intro : public QDialog, public FreespaceChecker::PathQuery
{
    Q_OBJECT

public:
    explicit Intro(QWidget* parent = nullptr, int64_t blockchain_size_gb = 0, int64_t chain_state_size_gb = 0);
    ~Intro() override;

    QString chosenDataDirectory();
    void setDirectoryChoice(const QString& data_dir);

    /// Decides where the data directory lies, asking the user when it is not yet fixed, and sets -datadir. False
    /// when the user cancelled. `did_show_intro` tells whether the dialog was shown; `prune_MiB` is written only when
    /// it was accepted. Ends the process with status 1 if the network cannot be selected.
    ///
    /// An accepted dialog's directory is not yet recorded as the one to use: until `keepDataDirectoryChoice` records
    /// it, the GUI settings ask for the dialog at the next start, so that a start that ends before the rest of the
    /// answer is stored asks again rather than run without it.
    [[nodiscard]] static bool pickDataDirectory(bool& did_show_intro, int64_t& prune_MiB);
    /// Records the directory that the accepted dialog chose, once what was chosen with it is stored, and that the
    /// dialog need not be shown again, unless the options' reset of this start asked for it once more in these same
    /// settings. Does nothing when no answer waits.
    static void keepDataDirectoryChoice();
    /// Whether an accepted dialog's answer waits for `keepDataDirectoryChoice`. Any thread may ask.
    static bool choiceWaiting();

    QString takePathToCheck() override;

Q_SIGNALS:
    void requestCheck();

public Q_SLOTS:
    void setStatus(int status, const QString& message, quint64 bytes_available);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& data_dir_str);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

private:
    void startThread();
    void queuePathCheck(const QString& path);
    void updateStorageEstimate(bool prune_checked);
    void refreshFreeSpaceText();
    int64_t getPruneMiB() const;

    std::unique_ptr<Ui::Intro> m_ui;
    bool m_prune_checkbox_is_default{true};
    QThread* m_thread{nullptr};
    QMutex m_mutex;
    bool m_signalled{false};
    QString m_path_to_check;
    const int64_t m_blockchain_size_gb;
    const int64_t m_chain_state_size_gb;
    int64_t m_required_space_gb{0};
    uint64_t m_bytes_available{0};
    int64_t m_prune_target_gb;
};
