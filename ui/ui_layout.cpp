/*
 * Lets QML call the layout functions of ui/layout.h by turning plain numbers into Qt geometry
 * types and the results into maps, whose keys are the names the views read.
 */
#include "ui/ui_layout.h"

#include "ui/layout.h"

namespace vv::ui {

QVariantMap UiLayout::contentColumn(double availableWidth, double paddingLeft, double paddingRight) const
{
    // The column concerns width alone, so the vertical margins are zero.
    const auto insets = ContentColumnInsets::from(availableWidth, QMarginsF(paddingLeft, 0, paddingRight, 0));
    return {{QStringLiteral("width"), insets.width},
            {QStringLiteral("left"), insets.left},
            {QStringLiteral("right"), insets.right}};
}

QVariantMap UiLayout::tileSlots(double width, double height, double primaryWidth, double primaryHeight,
                                bool hasSecondary, double secondaryWidth, double secondaryHeight) const
{
    const auto slots = actionTileLayout(QSizeF(width, height), QSizeF(primaryWidth, primaryHeight), hasSecondary,
                                        QSizeF(secondaryWidth, secondaryHeight));
    return {{QStringLiteral("primary"), slots.primary}, {QStringLiteral("secondary"), slots.secondary}};
}

// The qualified name is needed: unqualified, the call would find this member and recurse.
QString UiLayout::appIconAsset(double devicePixelRatio) const { return vv::ui::appIconAsset(devicePixelRatio); }

} // namespace vv::ui
