#pragma once

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>
#include <QValidator>

class ClientModel;
class OptionsModel;
class QCheckBox;
class QComboBox;
class QDataWidgetMapper;
class QLabel;
class QScrollArea;

namespace Ui {
class OptionsDialog;
} // namespace Ui

/// Accepts a numeric IPv4 or IPv6 address without a port: the proxy address fields take the port apart.
class ProxyAddressValidator : public QValidator
{
    Q_OBJECT

public:
    explicit ProxyAddressValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
};

/// Fills `font_box` with the embedded font, the best system font and a "Custom…" entry that asks for a font, and shows
/// the chosen one in `preview` when given.
void fillFontChoices(QComboBox* font_box, QLabel* preview);

/// The window in which the user changes the options of the options model. Nothing is written until OK; Cancel, Escape
/// and closing the window write nothing. GUI thread only.
class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Tab {
        MainPage,
        NetworkPage,
    };

    OptionsDialog(QWidget* parent, bool enable_wallet);
    ~OptionsDialog() override;

    void setClientModel(ClientModel* client_model);
    /// Called once; `model` may be null.
    void setModel(OptionsModel* model);
    void setCurrentTab(OptionsDialog::Tab tab);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void setOkButtonState(bool fState);
    void on_resetButton_clicked();
    void on_openQuorvaneConfButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_showTrayIcon_stateChanged(int state);
    void togglePruneWarning(bool enabled);
    void showRestartWarning(bool fPersistent = false);
    void clearStatusLabel();
    void updateProxyValidationState();
    /// Shows which networks the node reaches through the default proxy entered here.
    void updateDefaultProxyNets();

Q_SIGNALS:
    /// The options were reset; the program must shut down.
    void quitOnReset();

private:
    void setMapper();
    /// Shows where the node's own rules decide an option that the dialog offers: a box that the start switches off
    /// beside another option, the command line's proxy in use while the dialog keeps none, and a prune value that the
    /// size box cannot show.
    void showNodeRules();
    /// Holds each box whose change the node's next start would refuse, beside the other boxes as they stand and the
    /// options given elsewhere: disabled in its state, its tool tip naming what holds it. Runs at every change of
    /// those boxes, and frees a box again once nothing holds it.
    void updateHeldChoices();
    /// Gives the foot the height of its lists where the screen has room for them beside the rest of the dialog, and
    /// otherwise what room is left, where the lists scroll: a dialog taller than the screen opened with its title
    /// bar above the screen's top.
    void fitFoot();

    Ui::OptionsDialog* ui;
    ClientModel* m_client_model{nullptr};
    OptionsModel* model{nullptr};
    QDataWidgetMapper* mapper;
    /// Holds the foot, which lists the options given elsewhere.
    QScrollArea* m_foot_area;
    /// Whether the configuration file or the command line decides the proxy for every network, which the proxy box
    /// then shows, held.
    bool m_proxy_held{false};
    /// Whether the user changed the prune switch or size beside the note of a value that the size box cannot show:
    /// OK then keeps what the controls show.
    bool m_prune_chosen{false};
    /// The controls that show the value that the command line gives their option, held.
    QSet<const QWidget*> m_held_by_command_line;
    /// The tool tips of the boxes that may be held, as the form gives them.
    QHash<const QCheckBox*, QString> m_free_tool_tips;
};
