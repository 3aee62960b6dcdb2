// The invisible stand-in of one skin object (button, text or scroll bar) on
// its surface. It covers the object's rectangle, lets the mouse through to the
// surface, and gives the object what a drawn picture cannot have on its own:
// a place in the window's Tab order (buttons and scroll bars), key presses
// (Enter or Space press a button; arrows, Page Up/Down, Home and End move a
// scroll bar) and an entry in the accessibility tree with the object's role,
// name, value and actions. The surface draws the focus mark.
//
// Threads: UI thread only.
#pragma once

#include <QWidget>

namespace tevarro {

class SkinObjectBase;
class SkinSurface;

class SkinObjectWidget final : public QWidget {
    Q_OBJECT
public:
    SkinObjectWidget(SkinSurface& surface, SkinObjectBase& object);

    SkinObjectBase& Object() const { return object_; }
    SkinSurface& Surface() const { return surface_; }

    // Installs the factory that gives these widgets their accessible
    // interface; once per process.
    static void InstallAccessibility();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool TakesKey(int key) const;

    SkinSurface& surface_;
    SkinObjectBase& object_;
};

}  // namespace tevarro
