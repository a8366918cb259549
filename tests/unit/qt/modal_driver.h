#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <utility>

/// Answers the modal windows that the code under test opens and waits on, as a user would: each step is offered the
/// window that is modal at the moment, every 20 ms, until it returns true, and then the next step takes over.
/// A step that does not recognise the window returns false and is offered it again.
class ModalDriver : public QObject
{
public:
    using Step = std::function<bool(QWidget& modal)>;

    ModalDriver()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal{QApplication::activeModalWidget()};
            if (m_steps.empty() || !modal) return;
            if (m_steps.front()(*modal)) m_steps.pop_front();
        });
        m_timer.start(20);
    }

    void then(Step step) { m_steps.push_back(std::move(step)); }
    /// From now on closes every modal window, and notes its class in `seen`, so that a window the test does not
    /// expect cannot hold it up.
    void dismissAll(QStringList& seen)
    {
        then([&seen](QWidget& modal) {
            seen << modal.metaObject()->className();
            modal.close();
            return false;
        });
    }
    /// Types `path` into the next file dialog and accepts it, as a user choosing where to save would.
    void thenSaveAs(const QString& path)
    {
        then([path](QWidget& modal) {
            auto* dialog{qobject_cast<QFileDialog*>(&modal)};
            if (!dialog) return false;
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            QMetaObject::invokeMethod(dialog, "accept");
            return true;
        });
    }
    bool done() const { return m_steps.empty(); }

private:
    QTimer m_timer;
    std::deque<Step> m_steps;
};
