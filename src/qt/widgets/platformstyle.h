#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

/// The few look-and-feel choices that differ between desktop platforms, and the recolouring of single-colour icons
/// to the current palette. Made once at start-up and never changed; used on the GUI thread only.
class PlatformStyle
{
public:
    /// A new style for one of "macosx", "windows" and "other" (exact, case-sensitive), owned by the caller; null for
    /// any other name.
    static const PlatformStyle* fromName(const QString& platform_id);

    const QString& getName() const { return m_name; }
    bool getImagesOnButtons() const { return m_images_on_buttons; }
    bool getUseExtraSpacing() const { return m_use_extra_spacing; }

    /// The colour of single-colour icons: black without colouring, else whichever of the highlight and the
    /// highlighted-text colour lies nearer the window text in lightness (the highlighted text on a tie).
    QColor IconColor() const;
    /// The image at `filename`, recoloured to `IconColor` when colouring is on; null if it cannot be loaded.
    QImage RecoloredImage(const QString& filename) const;
    /// The icon at `filename`, in `IconColor` when colouring is on.
    QIcon SingleColorIcon(const QString& filename) const;
    /// Every size of `icon` in `IconColor`, when colouring is on.
    QIcon SingleColorIcon(const QIcon& icon) const;
    /// Every size of `icon` in the palette's window-text colour, whatever the setting.
    QIcon TextColorIcon(const QIcon& icon) const;

private:
    PlatformStyle(const QString& name, bool images_on_buttons, bool colorize_icons, bool use_extra_spacing);

    QString m_name;
    bool m_images_on_buttons;
    bool m_colorize_icons;
    bool m_use_extra_spacing;
};
