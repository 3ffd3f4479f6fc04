#pragma once

// Shared by the card menu and overlay tests: the app model of the actions'
// tests (real store, recorded clipboard, fake account, the password in its
// three states) with the views' fonts, animations that end at once, image
// cards and a readable form of a menu.

#include "AppModel/AppModelActionsFixture.h"
#include "Views/Card/CardMenuEntries.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Panel/PanelViewEnvironment.h"
#include "support/Screenshots.h"

#include <QBuffer>
#include <QImage>
#include <QMenu>

namespace corvantile::test {

class CardMenuFixture : public AppModelActionsFixture {
protected:
    void SetUp() override {
        AppModelActionsFixture::SetUp();
        useViewFonts();
    }
    void TearDown() override {
        views.clear();
        persistence->releaseAsyncReads();
        waitForAsyncReads();
        AppModelActionsFixture::TearDown();
    }

    // A stored image card of user A.
    ClipboardItem storedImage(VisibilityType visibility, const QString& groupId = temp()) {
        ClipboardItem item = textItem(QString(), groupId);
        item.contentType = ContentType::image;
        item.textContent.reset();
        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        item.imageData = bytes;
        item.thumbnailData = bytes;
        item.originalImageWidth = 40;
        item.originalImageHeight = 30;
        item.visibilityType = visibility;
        persistence->real().insertItem(item);
        return item;
    }

    // "title", "title ⊘" when disabled, "title ✓" when checked, "—" for a
    // separator, "title{a|b}" for a submenu.
    static QStringList describe(const std::vector<CardMenuEntry>& entries) {
        QStringList lines;
        for (const CardMenuEntry& entry : entries) {
            if (const auto* action = std::get_if<CardMenuAction>(&entry.value)) {
                QString line = action->title;
                if (action->checked) line += QStringLiteral(" ✓");
                if (!action->enabled) line += QStringLiteral(" ⊘");
                lines << line;
            } else if (const auto* submenu = std::get_if<CardMenuSubmenu>(&entry.value)) {
                lines << submenu->title + "{" + describe(submenu->entries).join("|") + "}";
            } else {
                lines << QStringLiteral("—");
            }
        }
        return lines;
    }

    // The same for a QMenu.
    static QStringList describe(const QMenu& menu) {
        QStringList lines;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                lines << QStringLiteral("—");
            } else if (action->menu()) {
                lines << action->text() + "{" + describe(*action->menu()).join("|") + "}";
            } else {
                QString line = action->text();
                if (action->isChecked()) line += QStringLiteral(" ✓");
                if (!action->isEnabled()) line += QStringLiteral(" ⊘");
                lines << line;
            }
        }
        return lines;
    }

    static const CardMenuAction* find(const std::vector<CardMenuEntry>& entries,
                                      const QString& title) {
        for (const CardMenuEntry& entry : entries) {
            if (const auto* action = std::get_if<CardMenuAction>(&entry.value)) {
                if (action->title == title) return action;
            } else if (const auto* submenu = std::get_if<CardMenuSubmenu>(&entry.value)) {
                if (const CardMenuAction* inner = find(submenu->entries, title)) return inner;
            }
        }
        return nullptr;
    }

    // Runs the entry's handler; fails when there is no such entry.
    static void choose(const std::vector<CardMenuEntry>& entries, const QString& title) {
        const CardMenuAction* action = find(entries, title);
        ASSERT_NE(action, nullptr) << title.toStdString();
        action->handler();
    }

    // The history panel's view over the model, shown at `size`.
    HistoryMenuView& showPanel(QSize size = {1000, 360}) {
        PanelViewEnvironment env;
        env.clock = clock;
        env.isProcessTrusted = [] { return true; };
        env.gpuRenderingEnabled = [] { return true; };
        auto& view = keep(std::make_unique<HistoryMenuView>(*model, true, env));
        view.resize(size);
        view.show();
        drainEvents();
        return view;
    }

    template <typename View>
    View& keep(std::unique_ptr<View> view) {
        View& ref = *view;
        views.push_back(std::move(view));
        return ref;
    }

    InstantAnimations instant;
    std::vector<std::unique_ptr<QWidget>> views;
};

}  // namespace corvantile::test
