/*
 * Gives each skin object a transparent child widget of the surface, so the object can take
 * keyboard focus and be seen by assistive tools while mouse input passes through to the surface.
 * Key presses for buttons and scroll bars are sent back to the surface's PressByKey and
 * MoveBarByKey, and focus changes redraw the object's focus mark. A factory, installed once per
 * process, maps these widgets to an accessible interface. That interface reads name, value and
 * text from the object on each query and acts through the same surface calls.
 */
#include "engines/skin/skin_object_widget.h"

#include "engines/skin/skin_objects.h"
#include "engines/skin/skin_surface.h"

#include <QAccessibleWidget>
#include <QKeyEvent>

namespace tevarro {

namespace {

// What assistive tools see of a skin object: a push button, a static text
// (its current text in its name and as read-only text), a progress bar (a
// percentage text, its number as value) or a slider (its position as value).
class SkinObjectAccessible final : public QAccessibleWidget,
                                   public QAccessibleValueInterface,
                                   public QAccessibleTextInterface {
public:
    // The role is fixed when the interface is created, from the object's kind and progress flag.
    explicit SkinObjectAccessible(SkinObjectWidget* widget)
        : QAccessibleWidget(widget, RoleOf(widget->Object())), widget_(widget)
    {
    }

    static QAccessible::Role RoleOf(const SkinObjectBase& object)
    {
        switch (object.Desc().kind) {
        case SkinKind::Button:
            return QAccessible::Button;
        case SkinKind::ScrollBar:
            return QAccessible::Slider;
        default:
            // Texts with the progressbar role are progress bars; other texts, images and drag
            // areas are static texts.
            return object.Desc().progress ? QAccessible::ProgressBar : QAccessible::StaticText;
        }
    }

    // Read through the widget on each call, so every answer follows the object's current state.
    SkinObjectBase& Object() const { return widget_->Object(); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return Object().AccessibleName();
        case QAccessible::Description:
            return Object().Desc().tip;
        case QAccessible::Value:
            return Object().AccessibleValue();
        case QAccessible::Accelerator:
            return Object().ShortcutText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Texts cannot be edited, so they are marked read-only for assistive tools.
        if (Object().Desc().kind == SkinKind::Text)
            s.readOnly = true;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        const SkinObjectDesc& desc = Object().Desc();
        // Only scroll bars and progress texts expose a value, and only texts expose their text, so
        // a progress text offers both.
        if (type == QAccessible::ValueInterface && (desc.kind == SkinKind::ScrollBar || desc.progress))
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && desc.kind == SkinKind::Text)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // A disabled object offers only the base widget's actions.
        if (!Object().Enabled())
            return names;
        if (Object().Desc().kind == SkinKind::Button)
            names.prepend(pressAction());
        else if (Object().Desc().kind == SkinKind::ScrollBar)
            names << increaseAction() << decreaseAction();
        return names;
    }

    void doAction(const QString& name) override
    {
        if (!Object().Enabled())
            return;
        // Increase and decrease step the bar as PageUp and PageDown do from the keyboard.
        if (name == pressAction() && Object().Desc().kind == SkinKind::Button)
            widget_->Surface().PressByKey(&Object());
        else if (name == increaseAction())
            widget_->Surface().MoveBarByKey(&Object(), Qt::Key_PageUp);
        else if (name == decreaseAction())
            widget_->Surface().MoveBarByKey(&Object(), Qt::Key_PageDown);
        else
            QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override
    {
        // A button with a shortcut lists that shortcut as the key for pressing.
        if (name == pressAction() && !Object().ShortcutText().isEmpty())
            return {Object().ShortcutText()};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

    // QAccessibleValueInterface, for scroll bars and progress texts.
    QVariant currentValue() const override
    {
        // A progress text reports its percentage, within the 0..100 range that minimumValue and
        // maximumValue give; a scroll bar reports its position.
        if (Object().Desc().progress)
            return static_cast<const SkinText&>(Object()).Percent();
        return Position();
    }
    void setCurrentValue(const QVariant& value) override
    {
        // Only scroll bars can be set, and the surface moves the bar; for progress texts the call
        // does nothing.
        if (Object().Desc().kind == SkinKind::ScrollBar)
            widget_->Surface().MoveBarTo(&Object(), value.toInt());
    }
    QVariant maximumValue() const override { return Object().Desc().progress ? 100 : Object().Desc().maximum; }
    QVariant minimumValue() const override { return Object().Desc().progress ? 0 : Object().Desc().minimum; }
    QVariant minimumStepSize() const override { return 1; }

    // QAccessibleTextInterface, for texts: what the text shows, read-only.
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = Object().AccessibleValue();
        const int start = qBound(0, startOffset, int(all.size()));
        // A negative end means up to the end, and both offsets are clamped: for 42%, (1, -1) gives
        // 2% and (2, 10) gives %.
        const int end = endOffset < 0 ? int(all.size()) : qBound(start, endOffset, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(Object().AccessibleValue().size()); }
    // There is no selection, cursor or character geometry, since the text is only read: these
    // report nothing and the setters do nothing.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    // -1 reports that no character lies at any point.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        // No attributes: an empty range at the given offset.
        return {};
    }

private:
    int Position() const
    {
        int position = 0;
        // GetPosition reports through its argument, which starts at 0.
        static_cast<const SkinScrollBar&>(Object()).GetPosition(position);
        return position;
    }

    SkinObjectWidget* widget_;
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Matches by exact class name, so only SkinObjectWidget gets this interface; returning nullptr
    // for anything else lets Qt try other factories.
    if (className == QLatin1String(SkinObjectWidget::staticMetaObject.className()) && object
        && object->isWidgetType())
        return new SkinObjectAccessible(static_cast<SkinObjectWidget*>(object));
    return nullptr;
}

}  // namespace

void SkinObjectWidget::InstallAccessibility()
{
    // A function-local static runs its initialiser once, so repeated calls install the factory
    // only once.
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

SkinObjectWidget::SkinObjectWidget(SkinSurface& surface, SkinObjectBase& object)
    : QWidget(&surface), surface_(surface), object_(object)
{
    // The widget takes the skin object's name, by which assistive tools and tests can find it.
    setObjectName(object.GetName());
    // Mouse input passes through to the surface, which does the hit-testing and mouse handling;
    // NoSystemBackground keeps the widget from painting a background over the artwork.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    const SkinKind kind = object.Desc().kind;
    // Only buttons and scroll bars take focus, and only through Tab, since clicks never reach this
    // widget.
    setFocusPolicy(kind == SkinKind::Button || kind == SkinKind::ScrollBar ? Qt::TabFocus : Qt::NoFocus);
}

bool SkinObjectWidget::TakesKey(int key) const
{
    switch (object_.Desc().kind) {
    case SkinKind::Button:
        // Space, Return and keypad Enter for buttons; arrows, page keys, Home and End for scroll
        // bars; no keys for other kinds.
        return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    case SkinKind::ScrollBar:
        return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down
            || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    default:
        return false;
    }
}

bool SkinObjectWidget::event(QEvent* event)
{
    // The keys this object answers are not the window's shortcuts while it
    // has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only unmodified or keypad keys are claimed, so a combination such as Ctrl+Enter still
        // reaches the window's shortcuts.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (TakesKey(key->key())) {
                // Accepting ShortcutOverride makes Qt deliver the key to this widget as a key
                // press instead of triggering a shortcut.
                event->accept();
                return true;
            }
        }
    }
    return QWidget::event(event);
}

void SkinObjectWidget::keyPressEvent(QKeyEvent* event)
{
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    // Holding a key on a button presses it once: auto-repeats go to the base class, as do modified
    // keys and keys the object does not handle.
    if (!plain || !TakesKey(event->key()) || (event->isAutoRepeat() && object_.Desc().kind == SkinKind::Button)) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (object_.Desc().kind == SkinKind::Button)
        surface_.PressByKey(&object_);
    else
        surface_.MoveBarByKey(&object_, event->key());
    event->accept();
}

void SkinObjectWidget::focusInEvent(QFocusEvent* event)
{
    object_.Redraw();  // the focus mark
    QWidget::focusInEvent(event);
}

void SkinObjectWidget::focusOutEvent(QFocusEvent* event)
{
    // Redrawn again so the focus mark goes away.
    object_.Redraw();
    QWidget::focusOutEvent(event);
}

}  // namespace tevarro
