#include "engines/skin/skin_surface.h"

#include "engines/skin/skin_engine.h"
#include "engines/skin/skin_object_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWindow>

namespace tevarro {

namespace {

// Mouse button codes of the engine's events: 0 left, 1 right, 2 middle.
int ButtonCode(Qt::MouseButton button)
{
    // Any other button, extra buttons included, is reported as left (0).
    switch (button) {
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    default:
        return 0;
    }
}

}  // namespace

SkinSurface::SkinSurface(QWidget* window, std::shared_ptr<SkinFormInstance> form, ISkin* events)
    : QWidget(window), form_(std::move(form)), events_(events)
{
    setObjectName(QLatin1String(SkinEngine::SurfaceObjectName));
    // paintEvent draws the full-size background first, so Qt need not clear the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking lets moves with no button held reach mouseMoveEvent, which drives hover.
    setMouseTracking(true);
    setGeometry(QRect(QPoint(0, 0), form_->Desc().size));
    form_->SetSurface(this);
    SkinObjectWidget::InstallAccessibility();
    for (const auto& object : form_->Objects()) {
        const SkinKind kind = object->Desc().kind;
        if (kind == SkinKind::Button || kind == SkinKind::Text || kind == SkinKind::ScrollBar)
            object->SetWidget(new SkinObjectWidget(*this, *object));
    }
}

SkinSurface::~SkinSurface()
{
    // The stand-ins go first, while the objects they speak for still live.
    for (const auto& object : form_->Objects()) {
        if (QWidget* widget = object->Widget(); widget && widget->parent() == this) {
            object->SetWidget(nullptr);
            delete widget;
        }
    }
    // If another surface has taken the form, its surface link and mouse state are left alone.
    if (form_->Surface() == this || form_->Surface() == nullptr) {
        form_->SetSurface(nullptr);
        form_->hovered = nullptr;
        form_->pressed = nullptr;
    }
}

void SkinSurface::Retire()
{
    // Setting retired_ first makes mouse presses during and after hide hit nothing. Deletion waits
    // for the event loop, so a caller may still be inside this surface's handlers.
    retired_ = true;
    hide();
    deleteLater();
}

void SkinSurface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The clip limits drawing to the damaged region; objects outside it are skipped below.
    painter.setClipRegion(event->region());
    const LoadedSkin& skin = form_->Skin();
    painter.drawPixmap(0, 0, skin.artwork->Background(form_->Desc().name, size(), devicePixelRatioF()));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const SkinObjectBase* focused = nullptr;
    for (const auto& object : form_->Objects()) {
        if (!object->IsVisible())
            continue;
        // The focused object is found before the region test, and the ring is drawn after every
        // object so it lies on top.
        if (object->HasFocus())
            focused = object.get();
        const QRect area = object->Area();
        if (!event->region().intersects(area))
            continue;
        painter.save();
        object->Paint(painter, *skin.artwork);
        painter.restore();
    }
    if (focused) {
        // The focus mark: a ring around the object, clear of its own artwork
        // so that it shows on every look, drawn over its neighbours' margins.
        painter.setPen(QPen(form_->Desc().focusColor, 2));
        painter.setBrush(Qt::NoBrush);
        // A 2px pen centred 3px out reaches 4px out, which is exactly the kFocusRingMargin that
        // Redraw invalidates.
        const qreal out = kFocusRingMargin - 1;
        painter.drawRoundedRect(QRectF(focused->Area()).adjusted(-out, -out, out, out), 6, 6);
    }
}

void SkinSurface::PressByKey(SkinObjectBase* object)
{
    // The press itself runs later, from the event loop: the key's handler or
    // the assistive tool's call returns at once, however long the command
    // then runs (a batch, a dialog). The object is judged again then.
    const auto pressable = [this](const SkinObjectBase* o) {
        return o && Live() && o->IsVisible() && o->Enabled() && o->Desc().kind == SkinKind::Button;
    };
    if (!pressable(object))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, object, pressable] {
            // The object is checked again because it may have been hidden or disabled, or the
            // surface retired, before the queued call ran.
            if (!pressable(object))
                return;
            const SkinObjectDesc& desc = object->Desc();
            // Chrome buttons act on the window directly: Minimize minimizes, and every other
            // non-command action closes.
            if (desc.action != SkinAction::Command) {
                if (desc.action == SkinAction::Minimize)
                    window()->showMinimized();
                else
                    window()->close();
                return;
            }
            // A key press is reported as a left-button press and release at the button's centre,
            // followed by the click.
            const QPoint center = object->Bounds().center();
            QPointer<SkinSurface> alive(this);
            emit events_->OnMouseDown(object, 0, center.x(), center.y());
            if (!alive || !Live())
                return;
            emit events_->OnMouseUp(object, 0, center.x(), center.y());
            if (!alive || !Live())
                return;
            emit events_->OnClick(object);
        },
        Qt::QueuedConnection);
}

void SkinSurface::MoveBarByKey(SkinObjectBase* object, int key)
{
    if (!object || object->Desc().kind != SkinKind::ScrollBar)
        return;
    const SkinObjectDesc& desc = object->Desc();
    // Arrows step 1% of the range and Page keys 10%, but never less than 1. A range of 1000 steps
    // 10 and 100; a range of 50 steps 1 and 5.
    const int range = desc.maximum - desc.minimum;
    int position = 0;
    static_cast<SkinScrollBar*>(object)->GetPosition(position);
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
        position -= qMax(1, range / 100);
        break;
    case Qt::Key_Right:
    case Qt::Key_Up:
        position += qMax(1, range / 100);
        break;
    case Qt::Key_PageDown:
        position -= qMax(1, range / 10);
        break;
    case Qt::Key_PageUp:
        position += qMax(1, range / 10);
        break;
    case Qt::Key_Home:
        position = desc.minimum;
        break;
    case Qt::Key_End:
        position = desc.maximum;
        break;
    default:
        return;
    }
    // No clamping happens here; SetPosition clamps to the range.
    MoveBarTo(object, position);
}

void SkinSurface::MoveBarTo(SkinObjectBase* object, int position)
{
    // Keys are ignored while the mouse holds anything pressed, so they cannot fight a drag.
    if (!object || !Live() || !object->IsVisible() || !object->Enabled() || form_->pressed
        || object->Desc().kind != SkinKind::ScrollBar)
        return;
    auto* bar = static_cast<SkinScrollBar*>(object);
    // Mouse-down is reported at the old thumb centre and mouse-up at the new one, like a short
    // drag.
    const QPoint center = bar->ThumbRect().center();
    QPointer<SkinSurface> alive(this);
    emit events_->OnMouseDown(object, 0, center.x(), center.y());
    if (!alive || !Live())
        return;
    int before = 0;
    bar->GetPosition(before);
    bar->SetPosition(position);
    int after = 0;
    bar->GetPosition(after);
    // OnScrollTrack is sent only if clamping left a change, so Home at the minimum sends only the
    // down and up events.
    if (after != before)
        emit events_->OnScrollTrack(object, after);
    if (!alive || !Live())
        return;
    const QPoint end = bar->ThumbRect().center();
    emit events_->OnMouseUp(object, 0, end.x(), end.y());
}

void SkinSurface::Repaint(SkinObjectBase* object)
{
    if (object)
        object->Redraw();
}

void SkinSurface::SetHovered(SkinObjectBase* object)
{
    if (form_->hovered == object)
        return;
    SkinObjectBase* old = form_->hovered;
    form_->hovered = object;
    // Both objects repaint: the old one loses its hover look and the new one gains it.
    Repaint(old);
    Repaint(object);
    // Texts and images are never hovered, because HitTest skips them.
    const bool pointing = object && object->Desc().kind != SkinKind::Drag && object->Enabled();
    if (pointing)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void SkinSurface::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // A retired surface hits nothing.
    SkinObjectBase* object = retired_ ? nullptr : form_->HitTest(point);
    // A second press while one is held is ignored, and a disabled object ignores every button.
    if (!object || form_->pressed || !object->Enabled())
        return;
    QWidget* window = this->window();
    const SkinObjectDesc& desc = object->Desc();

    // Drag areas never become form_->pressed; they respond only to the left button.
    if (desc.kind == SkinKind::Drag) {
        if (event->button() != Qt::LeftButton)
            return;
        // Let the window manager move the window where it can; elsewhere
        // (no window manager, offscreen) move it by hand.
        if (window->windowHandle() && window->windowHandle()->startSystemMove())
            return;
        // For a manual move, the cursor's offset from the window position is kept and reapplied in
        // mouseMoveEvent until release.
        moving_ = object;
        moveOffset_ = event->globalPosition().toPoint() - window->pos();
        return;
    }

    if (event->button() != Qt::LeftButton)
        return;
    form_->pressed = object;
    form_->pressedInside = true;
    // The pressed look is set and painted before any event, chrome buttons included.
    Repaint(object);
    if (desc.kind == SkinKind::Button && desc.action != SkinAction::Command)
        return;  // chrome raises no events

    QPointer<SkinSurface> alive(this);
    if (events_)
        emit events_->OnMouseDown(object, ButtonCode(event->button()), point.x(), point.y());
    // A handler may have retired the surface or ended or replaced the press.
    if (!alive || retired_ || form_->pressed != object)
        return;
    if (desc.kind == SkinKind::ScrollBar) {
        auto* bar = static_cast<SkinScrollBar*>(object);
        tracking_ = object;
        // Grabbing the thumb keeps the mouse's offset from its centre, so the thumb does not jump.
        // A press at 43 on a thumb centred at 40 gives offset 3, and a later move to 53 puts the
        // centre at 50.
        if (bar->ThumbRect().contains(point)) {
            grabOffset_ = point.x() - bar->ThumbCenterX();
        } else {
            // A press on the track jumps the thumb's centre to the mouse.
            grabOffset_ = 0;
            int before = 0;
            bar->GetPosition(before);
            const int after = bar->PositionAt(point.x());
            if (after != before) {
                bar->SetPosition(after);
                if (events_ && alive && !retired_)
                    emit events_->OnScrollTrack(object, after);
            }
        }
    }
}

void SkinSurface::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (moving_) {
        window()->move(event->globalPosition().toPoint() - moveOffset_);
        return;
    }
    SkinObjectBase* pressed = form_->pressed;
    // tracking_ is set only for a scroll bar pressed by the mouse.
    if (pressed && tracking_ == pressed) {
        auto* bar = static_cast<SkinScrollBar*>(pressed);
        int before = 0;
        bar->GetPosition(before);
        const int after = bar->PositionAt(point.x() - grabOffset_);
        if (after != before) {
            bar->SetPosition(after);
            if (events_ && !retired_)
                emit events_->OnScrollTrack(pressed, after);
        }
        // Hover is not updated during a drag.
        return;
    }
    if (pressed) {
        // A held object switches between the pressed and raised looks as the pointer leaves and
        // re-enters its Bounds.
        const bool inside = pressed->Bounds().contains(point);
        if (inside != form_->pressedInside) {
            form_->pressedInside = inside;
            Repaint(pressed);
        }
        return;
    }
    // Hover follows the pointer only while nothing is pressed.
    SetHovered(form_->HitTest(point));
}

void SkinSurface::EndPress()
{
    SkinObjectBase* pressed = form_->pressed;
    // The press is cleared before the repaint, so the repaint draws the raised look.
    form_->pressed = nullptr;
    form_->pressedInside = false;
    tracking_ = nullptr;
    Repaint(pressed);
}

void SkinSurface::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (moving_) {
        // A window move ends on the release of any button.
        moving_ = nullptr;
        return;
    }
    SkinObjectBase* object = form_->pressed;
    // Releasing any button other than left leaves the press held.
    if (!object || event->button() != Qt::LeftButton)
        return;
    const SkinObjectDesc& desc = object->Desc();
    // A scroll bar drag counts as inside wherever it is released.
    const bool inside = object->Bounds().contains(point) || object == tracking_;
    // Drop the pressed look before any handler runs: a click may start work
    // that keeps the event loop busy for a long time.
    EndPress();
    // Hover was frozen during the press, so it is recomputed at the release point.
    SetHovered(form_->HitTest(point));

    if (desc.kind == SkinKind::Button && desc.action != SkinAction::Command) {
        // A chrome button acts only if it is released inside.
        if (!inside)
            return;
        QWidget* window = this->window();
        if (desc.action == SkinAction::Minimize)
            window->showMinimized();
        else
            window->close();  // runs the window's own close handling
        return;
    }

    QPointer<SkinSurface> alive(this);
    if (events_)
        emit events_->OnMouseUp(object, ButtonCode(event->button()), point.x(), point.y());
    if (!alive || retired_)
        return;
    // A button disabled while it was held down gives no click.
    if (desc.kind == SkinKind::Button && inside && events_ && object->Enabled())
        emit events_->OnClick(object);
}

void SkinSurface::leaveEvent(QEvent* event)
{
    // Hover stays while something is held, so pressed-inside tracking continues after the pointer
    // leaves.
    if (!form_->pressed)
        SetHovered(nullptr);
    QWidget::leaveEvent(event);
}

void SkinSurface::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        update();  // buttons take their disabled look
    QWidget::changeEvent(event);
}

bool SkinSurface::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Only objects that take the mouse show tips, because HitTest skips texts and images.
        SkinObjectBase* object = form_->HitTest(help->pos());
        if (object && !object->Desc().tip.isEmpty()) {
            QString tip = object->Desc().tip;
            if (!object->ShortcutText().isEmpty())
                tip += QStringLiteral(" (%1)").arg(object->ShortcutText());
            // Passing Bounds ties the tip to the object's rectangle, so Qt hides it when the
            // cursor leaves that rectangle.
            QToolTip::showText(help->globalPos(), tip, this, object->Bounds());
        }
        else
            QToolTip::hideText();
        // Every tooltip event is consumed here, so the base class never shows the surface's own
        // tooltip.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tevarro
