/*
 * Drives the completion hint dialog. Showing it hides the register element, shows the hint
 * element, places the window, resets the dot counter and starts a 3-second timer. Each tick writes
 * the base text plus the next row of dots. Every way of ending it (close, done, or CloseHint while
 * hidden) reaches FormClose, which stops the timer. The skin objects come from BindObjects; while
 * they are null, ticks only advance the counter.
 */
#include "app/hint.h"

#include "engines/skin.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QShowEvent>

namespace tevarro {

Tfm_hint::Tfm_hint(QWidget* mainWindow)
    : QDialog(mainWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("fm_hint"));
    setWindowTitle(QStringLiteral("Hint"));
    setModal(true);
    setFixedSize(374, 45);
    Timer1_.setInterval(3000);
    connect(&Timer1_, &QTimer::timeout, this, &Tfm_hint::Timer1Timer);
}

void Tfm_hint::BindObjects(ISkinText* sregisterText, ISkinElement* sregisterElement, ISkinText* shintText,
                           ISkinElement* shintElement)
{
    sregisterText_ = sregisterText;
    sregisterElement_ = sregisterElement;
    shintText_ = shintText;
    shintElement_ = shintElement;
}

void Tfm_hint::FormShow()
{
    if (sregisterElement_) {
        sregisterElement_->SetVisible(false);
        sregisterElement_->Redraw();
    }
    if (shintElement_) {
        shintElement_->SetVisible(true);
        shintElement_->Redraw();
    }
    // The first showing of a run is centred over the main window; later ones
    // sit at a fixed offset from its corner.
    if (QWidget* main = parentWidget()) {
        if (shownBefore_)
            move(main->pos() + QPoint(160, 100));
        else
            move(main->frameGeometry().center() - rect().center());
    }
    shownBefore_ = true;
    HintDotIndex_ = 0;
    Timer1_.start();
    // The first tick comes a full interval after start, so the base text is always set before it
    // is used.
    HintBaseText_ = QStringLiteral("Processing the output file. please wait");
}

void Tfm_hint::Timer1Timer()
{
    if (shintText_ && shintElement_) {
        // HintDotIndex_ stays within 0..10, the eleven entries of HintDots.
        shintText_->SetText(HintBaseText_ + QLatin1String(HintDots[static_cast<size_t>(HintDotIndex_)]));
        shintElement_->Redraw();
    }
    // The counter advances even when the skin objects are missing. Index 10, the longest row, is
    // shown on the eleventh tick, and then it wraps to 0.
    if (++HintDotIndex_ > 10)
        HintDotIndex_ = 0;
}

void Tfm_hint::FormClose()
{
    Timer1_.stop();
}

void Tfm_hint::CloseHint()
{
    // A visible dialog stops its timer through closeEvent; a hidden one is never closed, so
    // FormClose is called directly.
    if (isVisible())
        close();
    else
        FormClose();
}

void Tfm_hint::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void Tfm_hint::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void Tfm_hint::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void Tfm_hint::keyPressEvent(QKeyEvent* event)
{
    // The hint is left only by its close command; Escape does not end it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tevarro
