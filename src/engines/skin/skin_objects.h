// Runtime objects of a skin form applied to one window. Each object offers
// ISkinObject plus the interfaces of its kind, so QueryInterface<I>() (a
// dynamic_cast) finds them:
//   button     ISkinElement, ISkinControl
//   text       ISkinElement, ISkinText
//   image      ISkinElement
//   scrollbar  ISkinElement, ISkinScrollBar, ISkinControl
//   drag       ISkinElement
// Setters only record; Redraw (and ISkinScrollBar::SetPosition and
// ISkinControl::SetEnabled) schedule the repaint of the area the object
// covered before and covers now.
//
// Buttons, texts and scroll bars each have an invisible stand-in widget on
// the surface (SkinObjectWidget) that takes the keyboard focus and speaks
// for the object to assistive tools; Redraw keeps it in step.
//
// Threads: UI thread only.
#pragma once

#include "engines/skin.h"
#include "engines/skin/skin_artwork.h"
#include "engines/skin/skin_model.h"

#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <vector>

class QPainter;

namespace tevarro {

class SkinFormInstance;

// How far outside an object's area its focus ring reaches; a redraw covers
// that much around the object.
inline constexpr int kFocusRingMargin = 4;

// A loaded skin file; shared by the form instances made from it so that a
// window keeps drawing after the engine has loaded another skin.
struct LoadedSkin {
    QString fileName;
    SkinDocument document;
    std::unique_ptr<SkinArtwork> artwork;
    QHash<QString, QString> styles;  // style sheet text by form name
    // Holds the style files while any window styled from this skin lives.
    std::unique_ptr<QTemporaryDir> styleFolder;
};

class SkinObjectBase : public ISkinObject, public ISkinElement {
public:
    SkinObjectBase(SkinFormInstance& form, const SkinObjectDesc& desc);

    QString GetName() const override { return desc_.name; }
    ISkinObject* FindObject(const QString&) override { return nullptr; }

    void GetRect(SkinRect& rect) const override { rect = rect_; }
    void SetRect(const SkinRect& rect) override { rect_ = rect; }
    void SetVisible(bool visible) override { visible_ = visible; }
    void Redraw() override;

    const SkinObjectDesc& Desc() const { return desc_; }
    // The current rectangle in client pixels; empty when Right <= Left.
    QRect Bounds() const;
    // Bounds, with a scroll bar's thumb where it stands out.
    QRect Area() const;
    bool IsVisible() const { return visible_; }
    bool Enabled() const { return enabled_; }
    const QString& ShortcutText() const { return shortcut_; }
    // What assistive tools call the object (a text's name ends in its
    // current text), and a text's or scroll bar's current value.
    QString AccessibleName() const;
    virtual QString AccessibleValue() const { return {}; }

    void SetWidget(QWidget* widget);
    QWidget* Widget() const { return widget_; }
    bool HasFocus() const;
    // Buttons, scroll bars and drag areas take the mouse; texts and images
    // let it through to what lies below them.
    bool TakesMouse() const;

    virtual void Paint(QPainter& painter, const SkinArtwork& artwork) const = 0;

protected:
    void SetEnabledState(bool enabled);
    void SetShortcutState(const QString& text) { shortcut_ = text; }
    void SyncWidget();

    SkinFormInstance& form_;
    const SkinObjectDesc& desc_;

private:
    SkinRect rect_;
    bool visible_;
    bool enabled_;
    QString shortcut_;
    QRect shown_;  // area covered by the last Redraw
    QString spoken_;  // the value assistive tools last heard of
    QPointer<QWidget> widget_;
};

class SkinButton final : public SkinObjectBase, public ISkinControl {
public:
    using SkinObjectBase::SkinObjectBase;
    void SetEnabled(bool enabled) override { SetEnabledState(enabled); }
    bool IsEnabled() const override { return Enabled(); }
    void SetShortcutText(const QString& text) override { SetShortcutState(text); }
    void Paint(QPainter& painter, const SkinArtwork& artwork) const override;
};

class SkinText final : public SkinObjectBase, public ISkinText {
public:
    SkinText(SkinFormInstance& form, const SkinObjectDesc& desc);
    void SetText(const QString& text) override { text_ = text; }
    QString Text() const { return text_; }
    QString AccessibleValue() const override { return text_; }
    // The number of a percentage text ("42%" gives 42), within 0 to 100; 0
    // when the text is no number.
    double Percent() const;
    void Paint(QPainter& painter, const SkinArtwork& artwork) const override;

private:
    QString text_;
};

// Artwork laid at the rectangle's top-left at the size the skin file gives the
// object, and shown only inside the current rectangle: a progress bar narrows
// its rectangle to reveal part of the fill.
class SkinImage final : public SkinObjectBase {
public:
    using SkinObjectBase::SkinObjectBase;
    void Paint(QPainter& painter, const SkinArtwork& artwork) const override;
};

class SkinScrollBar final : public SkinObjectBase, public ISkinScrollBar, public ISkinControl {
public:
    SkinScrollBar(SkinFormInstance& form, const SkinObjectDesc& desc);
    void SetEnabled(bool enabled) override { SetEnabledState(enabled); }
    bool IsEnabled() const override { return Enabled(); }
    void SetShortcutText(const QString& text) override { SetShortcutState(text); }
    QString AccessibleValue() const override { return QString::number(position_); }
    void GetPosition(int& position) const override { position = position_; }
    // Clamps to the skin's range and repaints at once.
    void SetPosition(int position) override;
    void Paint(QPainter& painter, const SkinArtwork& artwork) const override;

    QRect ThumbRect() const;
    // The position whose thumb centre lies at client x, clamped to the range.
    int PositionAt(int x) const;
    int ThumbCenterX() const;

private:
    int position_;
};

class SkinDragArea final : public SkinObjectBase {
public:
    using SkinObjectBase::SkinObjectBase;
    void Paint(QPainter&, const SkinArtwork&) const override {}
};

// A form applied to one window: the form object (ISkinObject, FindObject),
// its objects, and the mouse state the surface keeps for the button looks.
class SkinFormInstance final : public ISkinObject {
public:
    SkinFormInstance(std::shared_ptr<const LoadedSkin> skin, const SkinFormDesc& desc);

    QString GetName() const override { return desc_.name; }
    ISkinObject* FindObject(const QString& name) override;

    const SkinFormDesc& Desc() const { return desc_; }
    const LoadedSkin& Skin() const { return *skin_; }
    const std::vector<std::unique_ptr<SkinObjectBase>>& Objects() const { return objects_; }

    // The topmost visible object that takes the mouse at point, or nullptr.
    SkinObjectBase* HitTest(QPoint point) const;

    void SetSurface(QWidget* surface) { surface_ = surface; }
    QWidget* Surface() const { return surface_; }
    void Invalidate(const QRect& area);

    // Mouse state, kept by the surface, read when buttons paint.
    SkinObjectBase* hovered = nullptr;
    SkinObjectBase* pressed = nullptr;
    bool pressedInside = false;

private:
    std::shared_ptr<const LoadedSkin> skin_;
    const SkinFormDesc& desc_;
    std::vector<std::unique_ptr<SkinObjectBase>> objects_;
    QPointer<QWidget> surface_;
};

}  // namespace tevarro
