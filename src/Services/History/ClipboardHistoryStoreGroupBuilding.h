#pragma once

// How the history store builds a new group, shared by the group operations
// and the import. Internal to the history store's sources.

#include "Models/ClipboardGroup.h"

#include <QSet>
#include <QString>

#include <vector>

namespace corvantile {

// Groups counted by countGroups (the custom groups and the temporary group
// itself) may not exceed this; it leaves room for 19 custom groups.
inline constexpr qint64 maxGroupCount = 20;

// The colours that the given groups carry.
QSet<QString> usedGroupColors(const std::vector<ClipboardGroup>& groups);

// A palette colour that none of `usedColors` is, chosen uniformly at random;
// any of the palette once every colour is taken.
QString pickFreeGroupColor(const QSet<QString>& usedColors);

// A new live custom group, dirty and never modified, with a fresh UUIDv7 id.
ClipboardGroup buildNewGroup(const QString& userId, const QString& name, const QString& color,
                             qint64 sortOrder, qint64 createdAt);

}  // namespace corvantile
