// An in-memory skin for tests of the window's logic: forms "ipod" and
// "register" whose objects remember what was done to them.
#pragma once

#include "engines/skin.h"

#include <QHash>
#include <QSet>
#include <memory>
#include <vector>

namespace tevarro::testing {

// One object serves as text, element, scroll bar and control at once. Every setter only stores its
// argument in a public field, which tests read back after the code under test has run.
class FakeObject : public ISkinObject,
                   public ISkinElement,
                   public ISkinText,
                   public ISkinScrollBar,
                   public ISkinControl {
public:
    explicit FakeObject(QString name) : name_(std::move(name)) {}

    QString GetName() const override { return name_; }
    // Returns null for every name: these objects have no children.
    ISkinObject* FindObject(const QString&) override { return nullptr; }
    void GetRect(SkinRect& rect) const override { rect = rect_; }
    void SetRect(const SkinRect& rect) override { rect_ = rect; }
    void SetVisible(bool visible) override { visible_ = visible; }
    // Only counts calls, so a test can check that a change was followed by a redraw.
    void Redraw() override { ++redraws; }
    void SetText(const QString& text) override { text_ = text; }
    void GetPosition(int& position) const override { position = position_; }
    void SetPosition(int position) override { position_ = position; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool IsEnabled() const override { return enabled_; }
    void SetShortcutText(const QString& text) override { shortcut_ = text; }

    QString text_;
    bool enabled_ = true;
    QString shortcut_;
    SkinRect rect_;
    bool visible_ = true;
    int position_ = 0;
    int redraws = 0;

private:
    QString name_;
};

// A text object that offers only ISkinText, for the "lacks an interface" case.
class TextOnlyObject : public ISkinObject, public ISkinText {
public:
    explicit TextOnlyObject(QString name) : name_(std::move(name)) {}
    QString GetName() const override { return name_; }
    ISkinObject* FindObject(const QString&) override { return nullptr; }
    // The text is discarded, so there is nothing for a test to read back.
    void SetText(const QString&) override {}

private:
    QString name_;
};

// A form is only a name-to-object map. FindObject returns null for any name not inserted, which is
// how names in `omit` appear missing.
class FakeForm : public ISkinObject {
public:
    explicit FakeForm(QString name) : name_(std::move(name)) {}
    QString GetName() const override { return name_; }
    ISkinObject* FindObject(const QString& name) override { return objects.value(name); }

    QHash<QString, ISkinObject*> objects;

private:
    QString name_;
};

class FakeSkin : public ISkin {
    Q_OBJECT
public:
    // Objects named in `omit` are left out; those in `textOnly` offer only
    // ISkinText.
    explicit FakeSkin(QSet<QString> omit = {}, QSet<QString> textOnly = {});

    void LoadSkin(const QString& path) override;
    void ApplySkin(QWidget* window) override;
    void ApplySkinByName(QWidget* window, const QString& formName) override;
    ISkinObject* GetSkinForm(QWidget* window) override;

    FakeObject& Object(const QString& name);  // from either form
    // Set only when LoadSkin finds the file.
    QString loadedPath;

private:
    // Declared before the forms, so it is destroyed after them and their raw pointers never
    // outlive their objects.
    std::vector<std::unique_ptr<ISkinObject>> owned_;
    FakeForm ipod_{QStringLiteral("ipod")};
    FakeForm register_{QStringLiteral("register")};
    // Keyed by widget pointer. Applying again to the same widget replaces its earlier form, since
    // QHash::insert overwrites.
    QHash<QWidget*, FakeForm*> applied_;
};

}  // namespace tevarro::testing
