#pragma once

#include <QDialog>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <memory>

class QMainWindow;
class QMimeData;

namespace Ui {
class HelpMessageDialog;
} // namespace Ui

/// The about box (the version and the licence) or, in options mode, the command-line options as a table.
class HelpMessageDialog : public QDialog
{
    Q_OBJECT

public:
    /// The options are read from the process's argument manager, so they must be registered first.
    HelpMessageDialog(QWidget* parent, bool about);
    ~HelpMessageDialog() override;

    /// The dialog's content as plain text; needs no display.
    static QString plainText(bool about);
    /// Runs the dialog modally.
    void present();
    void writeTextToStdout() const;

private Q_SLOTS:
    void on_okButton_accepted();

private:
    std::unique_ptr<Ui::HelpMessageDialog> m_ui;
    QString m_text;
};

/// The window that tells the user to wait while the node shuts down. It refuses to be closed; its owner deletes it.
class ShutdownWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ShutdownWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Widget);
    /// A new window, owned by the caller, with `window`'s title and centred on it. `window` must not be null.
    static QWidget* showCentredOn(QMainWindow* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

/// A rich-text edit that copies and drags only the plain text of its selection.
class PlainCopyTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    using QTextEdit::QTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override;
};

/// A rich-text edit whose copies and drags give its selection without the joiners that keep the options in it whole
/// (`GUIUtil::UnbrokenOptions`), in every format.
class OptionsTextEdit : public QTextEdit
{
    Q_OBJECT

public:
    using QTextEdit::QTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
