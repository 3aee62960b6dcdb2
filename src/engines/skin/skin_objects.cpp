#include "engines/skin/skin_objects.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>
#include <cmath>
#include <utility>

namespace tevarro {

namespace {

// Converts to the exclusive-edge form: a QRect at (10,20) of size 30x5 gives Left 10, Top 20,
// Right 40, Bottom 25, where QRect::right() would give 39.
SkinRect ToSkinRect(const QRect& rect)
{
    return SkinRect{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

}  // namespace

// ---- SkinObjectBase --------------------------------------------------------

SkinObjectBase::SkinObjectBase(SkinFormInstance& form, const SkinObjectDesc& desc)
    : form_(form),
      desc_(desc),
      rect_(ToSkinRect(desc.rect)),
      visible_(desc.visible),
      enabled_(desc.enabled),
      shown_(Bounds())
{
}

// Clamping width and height at zero turns an inverted rectangle (Right < Left) into an empty
// QRect, which Paint, SyncWidget and Invalidate treat as nothing to show.
QRect SkinObjectBase::Bounds() const
{
    // Right and Bottom are exclusive, as the rectangle's users expect.
    return QRect(rect_.Left, rect_.Top, qMax(0, rect_.Right - rect_.Left), qMax(0, rect_.Bottom - rect_.Top));
}

// Decided by kind alone; HitTest checks visibility separately, and the surface's press handler
// checks the enabled state.
bool SkinObjectBase::TakesMouse() const
{
    return desc_.kind == SkinKind::Button || desc_.kind == SkinKind::ScrollBar || desc_.kind == SkinKind::Drag;
}

QRect SkinObjectBase::Area() const
{
    QRect area = Bounds();
    // An empty scroll bar keeps an empty area even though its thumb has a size, so its widget
    // stays hidden. The cast holds because the form constructor makes every ScrollBar description
    // into a SkinScrollBar.
    if (desc_.kind == SkinKind::ScrollBar && !area.isEmpty()) {
        // The thumb may stand out above and below the track.
        area = area.united(static_cast<const SkinScrollBar*>(this)->ThumbRect());
    }
    return area;
}

void SkinObjectBase::Redraw()
{
    const QRect now = Area();
    const QMargins ring(kFocusRingMargin, kFocusRingMargin, kFocusRingMargin, kFocusRingMargin);
    // The union of the old and new areas, grown by the ring margin, repaints vacated pixels and
    // the focus ring. For example, moving a 10x10 object from (0,0) to (20,0) invalidates (-4,-4)
    // sized 38x18.
    form_.Invalidate(shown_.united(now).marginsAdded(ring));
    // The next Redraw clears from here; the constructor seeds this with Bounds.
    shown_ = now;
    SyncWidget();
}

void SkinObjectBase::SetEnabledState(bool enabled)
{
    // An unchanged state causes no repaint and no cursor change.
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    // The pointer over it no longer promises a click, or does again.
    if (QWidget* surface = form_.Surface(); surface && form_.hovered == this) {
        if (enabled)
            surface->setCursor(Qt::PointingHandCursor);
        else
            surface->unsetCursor();
    }
    Redraw();
}

QString SkinObjectBase::AccessibleName() const
{
    // The name falls back from accessibleName to label to tip.
    QString name = desc_.accessibleName;
    if (name.isEmpty())
        name = desc_.label;
    if (name.isEmpty())
        name = desc_.tip;
    // A text says what it shows after what it is ("Seek time 00:01:23"); a
    // progress text gives its percentage as a value instead.
    const QString value = AccessibleValue();
    // With no name at all, the text alone becomes the name; progress texts keep the bare name and
    // report a value instead.
    if (desc_.kind == SkinKind::Text && !desc_.progress && !value.isEmpty())
        name = name.isEmpty() ? value : name + QLatin1Char(' ') + value;
    return name;
}

void SkinObjectBase::SetWidget(QWidget* widget)
{
    // Passing nullptr detaches the widget. Because widget_ is a QPointer, a widget deleted
    // elsewhere reads as null here too.
    widget_ = widget;
    SyncWidget();
}

bool SkinObjectBase::HasFocus() const
{
    // Objects without a widget (images, drag areas) are never focused.
    return widget_ && widget_->hasFocus();
}

void SkinObjectBase::SyncWidget()
{
    if (!widget_)
        return;
    widget_->setGeometry(Area());
    widget_->setEnabled(enabled_);
    // A hidden or empty object's widget is hidden, which takes it out of the Tab order.
    widget_->setVisible(visible_ && !Area().isEmpty());
    // While no assistive tool is active, spoken_ keeps its old value, so the first sync after one
    // starts announces any difference.
    if (!QAccessible::isActive())
        return;
    // Assistive tools hear of a text or a position when it has changed.
    const QString spoken = AccessibleValue();
    // Pure geometry redraws with the same value send nothing.
    if (spoken == spoken_)
        return;
    // The old value is kept for the text update event below.
    const QString before = std::exchange(spoken_, spoken);
    if (desc_.kind == SkinKind::ScrollBar) {
        int position = 0;
        static_cast<const SkinScrollBar*>(this)->GetPosition(position);
        QAccessibleValueChangeEvent event(widget_.data(), position);
        QAccessible::updateAccessibility(&event);
    } else if (desc_.kind == SkinKind::Text) {
        if (desc_.progress) {
            // A progress text reports its Percent as the value, so "42%" sends 42.
            QAccessibleValueChangeEvent event(widget_.data(), static_cast<const SkinText*>(this)->Percent());
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleEvent event(widget_.data(), QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        // Every text, progress texts included, also sends the old and new strings from offset 0;
        // scroll bars send only the value event.
        QAccessibleTextUpdateEvent event(widget_.data(), 0, before, spoken);
        QAccessible::updateAccessibility(&event);
    }
}

// ---- SkinButton ------------------------------------------------------------

void SkinButton::Paint(QPainter& painter, const SkinArtwork& artwork) const
{
    const QRect rect = Bounds();
    const SkinLookDesc& look = form_.Skin().document.looks.at(desc_.look);
    const QWidget* surface = form_.Surface();
    // A disabled surface shows every button disabled; SkinSurface::changeEvent repaints when that
    // changes.
    const bool disabled = !Enabled() || (surface && !surface->isEnabled());
    // The pressed look lasts only while the held pointer is still inside this button.
    const bool pressed = !disabled && form_.pressed == this && form_.pressedInside;
    // No hover look while another object is held down.
    const bool hover = !disabled && !pressed && form_.hovered == this
        && (form_.pressed == nullptr || form_.pressed == this);

    QString part = look.normal;
    // The object's own colour overrides the look in the normal, pressed and hover states, but
    // never in the disabled state.
    QColor color = desc_.color.isValid() ? desc_.color : look.color;
    if (disabled) {
        part = look.disabled;
        color = look.disabledColor;
    } else if (pressed) {
        part = look.pressed;
        color = desc_.color.isValid() ? desc_.color : look.pressedColor;
    } else if (hover) {
        part = look.hover;
        color = desc_.color.isValid() ? desc_.color : look.hoverColor;
    }
    artwork.DrawPart(painter, part, rect, look.margins);

    const int shift = pressed ? look.pressedShift : 0;
    const QFont font = artwork.Font(desc_.font.isEmpty() ? look.font : desc_.font);
    const QFontMetrics metrics(font);
    const QSize iconSize = desc_.icon.isEmpty() ? QSize() : artwork.PartSize(desc_.icon);
    const int labelWidth = desc_.label.isEmpty() ? 0 : metrics.horizontalAdvance(desc_.label);
    const QPointF center = QRectF(rect).center() + QPointF(0, shift);

    QPointF iconCenter = center;
    QRectF labelRect;
    // Column layout places the icon above the label with a 2px gap. For an icon 16 high and a font
    // 14 high, the total is 32, the icon centre is at top+8 and the label row starts at top+18.
    if (desc_.column) {
        const int gap = (iconSize.isValid() && labelWidth) ? 2 : 0;
        const qreal total = iconSize.height() + gap + (labelWidth ? metrics.height() : 0);
        const qreal top = center.y() - total / 2;
        iconCenter = QPointF(center.x(), top + iconSize.height() / 2.0);
        labelRect = QRectF(rect.left(), top + iconSize.height() + gap, rect.width(), metrics.height());
    } else {
        const int gap = (iconSize.isValid() && labelWidth) ? 5 : 0;
        const qreal total = iconSize.width() + gap + labelWidth;
        // Row layout uses a 5px gap. For an icon 16 wide, a label 40 wide and a centre x of 50:
        // total 61, left = round(19.5) = 20, icon centre x 28, label starts at 41.
        const qreal left = std::round(center.x() - total / 2);
        iconCenter = QPointF(left + iconSize.width() / 2.0, center.y());
        // The label rectangle spans the full height, moved by the press shift, so vertical
        // centring moves with the icon.
        labelRect = QRectF(left + iconSize.width() + gap, rect.top() + shift, labelWidth + 1, rect.height());
    }
    // Without an icon, iconSize is the invalid QSize(), so no icon is drawn and no gap is added.
    if (iconSize.isValid()) {
        // save/restore keeps the 40% opacity of a disabled icon off the label.
        painter.save();
        if (disabled)
            painter.setOpacity(0.4);
        artwork.DrawPartCentered(painter, desc_.icon, iconCenter);
        painter.restore();
    }
    if (labelWidth) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, desc_.label);
    }
}

// ---- SkinText --------------------------------------------------------------

SkinText::SkinText(SkinFormInstance& form, const SkinObjectDesc& desc) : SkinObjectBase(form, desc), text_(desc.text)
{
}

double SkinText::Percent() const
{
    // For example, " 42.5 % " trims to "42.5 %", loses the sign, trims again and parses as 42.5.
    // "150%" gives 100, and "abc" gives 0.
    QString number = text_.trimmed();
    if (number.endsWith(QLatin1Char('%')))
        number.chop(1);
    bool ok = false;
    const double value = number.trimmed().toDouble(&ok);
    return ok ? qBound(0.0, value, 100.0) : 0.0;
}

void SkinText::Paint(QPainter& painter, const SkinArtwork& artwork) const
{
    const QRect rect = Bounds();
    if (rect.isEmpty() || text_.isEmpty())
        return;
    const QFont font = artwork.Font(desc_.font);
    painter.setFont(font);
    // A text wider than the rectangle is cut on the right with an ellipsis.
    const QString shown = QFontMetrics(font).elidedText(text_, Qt::ElideRight, rect.width());
    const int flags = int(desc_.align) | Qt::TextSingleLine;
    // The shadow is drawn 1px lower first, so the text lies over it.
    if (desc_.shadow.isValid()) {
        painter.setPen(desc_.shadow);
        painter.drawText(rect.translated(0, 1), flags, shown);
    }
    painter.setPen(desc_.color.isValid() ? desc_.color : QColor(Qt::black));
    painter.drawText(rect, flags, shown);
}

// ---- SkinImage -------------------------------------------------------------

void SkinImage::Paint(QPainter& painter, const SkinArtwork& artwork) const
{
    const QRect rect = Bounds();
    if (rect.isEmpty())
        return;
    painter.save();
    // The clip keeps the artwork inside the current rectangle, however large the part is drawn.
    painter.setClipRect(rect);
    QSize size = desc_.rect.size();
    if (desc_.imageFit) {
        // Ends rounded at every width; narrower than its two ends, the part
        // is drawn at that least width and cut.
        const QMargins& m = desc_.imageMargins;
        // For example, with margins 6 and 6 and a current width of 8, the part is drawn 12 wide
        // and clipped to 8.
        size = QSize(qMax(rect.width(), m.left() + m.right()), qMax(rect.height(), m.top() + m.bottom()));
    }
    artwork.DrawPart(painter, desc_.image, QRect(rect.topLeft(), size), desc_.imageMargins);
    painter.restore();
}

// ---- SkinScrollBar ---------------------------------------------------------

SkinScrollBar::SkinScrollBar(SkinFormInstance& form, const SkinObjectDesc& desc)
    : SkinObjectBase(form, desc), position_(desc.position)
{
}

void SkinScrollBar::SetPosition(int position)
{
    // Out-of-range values clamp to the ends, and Redraw runs even when the position did not
    // change.
    position_ = qBound(desc_.minimum, position, desc_.maximum);
    Redraw();
}

int SkinScrollBar::ThumbCenterX() const
{
    const QRect rect = Bounds();
    const int travel = qMax(0, rect.width() - desc_.thumbSize.width());
    // For example, with range 0..100, position 25, track left 10 and width 110, and thumb width
    // 10: travel 100, share 0.25, centre 10+5+25 = 40.
    const double share = double(position_ - desc_.minimum) / double(desc_.maximum - desc_.minimum);
    return rect.left() + desc_.thumbSize.width() / 2 + int(std::lround(share * travel));
}

QRect SkinScrollBar::ThumbRect() const
{
    const QRect rect = Bounds();
    const QSize size = desc_.thumbSize;
    // The thumb is centred vertically: for a track with top 0 and height 10 and a thumb 6 high,
    // top = 4+1-3 = 2, which leaves 2 rows above and 2 below.
    return QRect(ThumbCenterX() - size.width() / 2, rect.center().y() + 1 - (size.height() + 1) / 2, size.width(),
                 size.height());
}

int SkinScrollBar::PositionAt(int x) const
{
    const QRect rect = Bounds();
    const int travel = rect.width() - desc_.thumbSize.width();
    // A thumb as wide as the track or wider maps every x to the minimum.
    if (travel <= 0)
        return desc_.minimum;
    // This is the inverse of ThumbCenterX: in the same example, x 40 gives (40-10-5)/100 = 0.25,
    // so position 25.
    const double share = double(x - rect.left() - desc_.thumbSize.width() / 2) / travel;
    const int position = desc_.minimum + int(std::lround(share * (desc_.maximum - desc_.minimum)));
    // Points beyond either end of the travel clamp to the range.
    return qBound(desc_.minimum, position, desc_.maximum);
}

void SkinScrollBar::Paint(QPainter& painter, const SkinArtwork& artwork) const
{
    const QRect rect = Bounds();
    if (rect.isEmpty())
        return;
    artwork.DrawPart(painter, desc_.track, rect, desc_.trackMargins);
    if (!desc_.fill.isEmpty()) {
        painter.save();
        // The fill shows from the track's left edge up to the thumb centre, drawn with the track's
        // margins.
        painter.setClipRect(QRect(rect.left(), rect.top(), ThumbCenterX() - rect.left(), rect.height()));
        artwork.DrawPart(painter, desc_.fill, rect, desc_.trackMargins);
        painter.restore();
    }
    // The thumb is drawn last, on top, and may extend past Bounds, which is why Area includes it.
    artwork.DrawPart(painter, desc_.thumb, ThumbRect());
}

// ---- SkinFormInstance ------------------------------------------------------

SkinFormInstance::SkinFormInstance(std::shared_ptr<const LoadedSkin> skin, const SkinFormDesc& desc)
    : skin_(std::move(skin)), desc_(desc)
{
    // The objects keep references into desc_.objects, so that vector must stay unchanged while
    // this instance lives. A kind not listed in the switch makes no object.
    for (const SkinObjectDesc& object : desc_.objects) {
        switch (object.kind) {
        case SkinKind::Button:
            objects_.push_back(std::make_unique<SkinButton>(*this, object));
            break;
        case SkinKind::Text:
            objects_.push_back(std::make_unique<SkinText>(*this, object));
            break;
        case SkinKind::Image:
            objects_.push_back(std::make_unique<SkinImage>(*this, object));
            break;
        case SkinKind::ScrollBar:
            objects_.push_back(std::make_unique<SkinScrollBar>(*this, object));
            break;
        case SkinKind::Drag:
            objects_.push_back(std::make_unique<SkinDragArea>(*this, object));
            break;
        }
    }
}

// Only the objects are searched, not the form itself. The first match wins, and nullptr is
// returned when none matches.
ISkinObject* SkinFormInstance::FindObject(const QString& name)
{
    for (const auto& object : objects_) {
        if (object->GetName() == name)
            return object.get();
    }
    return nullptr;
}

SkinObjectBase* SkinFormInstance::HitTest(QPoint point) const
{
    // The search runs from the end, so the object painted last, and therefore on top, is found
    // first.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
        SkinObjectBase* object = it->get();
        if (!object->IsVisible() || !object->TakesMouse())
            continue;
        QRect area = object->Bounds();
        if (object->Desc().kind == SkinKind::ScrollBar)
            area = area.united(static_cast<const SkinScrollBar*>(object)->ThumbRect());
        if (area.contains(point))
            return object;
    }
    return nullptr;
}

void SkinFormInstance::Invalidate(const QRect& area)
{
    // Nothing happens before a surface is set, after it has been destroyed (the QPointer reads
    // null), or for an empty area.
    if (surface_ && !area.isEmpty())
        surface_->update(area);
}

}  // namespace tevarro
