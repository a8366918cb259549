#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class PlatformStyle;

namespace Ui {
class OpenURIDialog;
} // namespace Ui

/// Asks for a payment URI. It closes with acceptance only on a text that reads as one; the address is checked later,
/// by whoever handles the URI.
class OpenURIDialog : public QDialog
{
    Q_OBJECT

public:
    /// `platform_style` must outlive the dialog.
    OpenURIDialog(const PlatformStyle* platform_style, QWidget* parent);
    ~OpenURIDialog() override;

    /// The text as typed.
    QString enteredURI();

public Q_SLOTS:
    /// Closes with acceptance only on a text that reads as a URI; marks the edit invalid otherwise.
    void accept() override;

protected Q_SLOTS:
    /// Redraws the paste icon when the palette changes.
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::OpenURIDialog> m_ui;
    const PlatformStyle* const m_platform_style;
};
