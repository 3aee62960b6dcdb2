/*
 * Loads a skin file into shared, read-only skin data and gives windows forms of it, keeping one
 * live form instance per window. LoadSkin reads the container, parses the manifest, registers
 * fonts, builds the artwork, writes style files to a temporary folder and resolves style sheets.
 * Only then does it swap in the new skin and drop every window record. ApplySkinByName reshapes a
 * window, retires any old surface, creates a form instance and its surface, sets the tab order and
 * watches for the window's destruction. Replaced forms move to a retired list, so object pointers
 * already handed out stay valid after their window goes, until the next LoadSkin.
 */
#include "engines/skin/skin_engine.h"

#include "engines/skin/skin_objects.h"
#include "engines/skin/skin_pack.h"
#include "engines/skin/skin_surface.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <map>
#include <vector>

namespace tevarro {

namespace {

[[noreturn]] void Fail(const QString& message)
{
    // Every engine error leaves through this exception; where a file is involved, the message
    // already names it.
    throw SkinError(message.toStdString());
}

// Application fonts are process-wide; a font already registered (same bytes)
// is not registered again when a skin is reloaded.
void RegisterFont(const QByteArray& data, const QString& entry, const QString& fileName)
{
    // Keyed on the font's bytes, so the same font in two skin files, or the same file loaded
    // twice, is registered once per process.
    static QSet<QByteArray> registered;
    if (registered.contains(data))
        return;
    if (QFontDatabase::addApplicationFontFromData(data) < 0)
        Fail(QStringLiteral("Skin file \"%1\": the font \"%2\" cannot be loaded").arg(fileName, entry));
    // Recorded only after success, so a font that failed is tried again on a later load.
    registered.insert(data);
}

}  // namespace

struct SkinEngine::Impl {
    // Null until the first successful LoadSkin; ApplySkinByName passes it to each new form
    // instance.
    std::shared_ptr<const LoadedSkin> skin;
    // The form each live window has now.
    std::map<QWidget*, std::shared_ptr<SkinFormInstance>> windows;
    // Forms replaced on their window or whose window is gone: kept so that
    // object pointers the program still holds stay valid until LoadSkin.
    std::vector<std::shared_ptr<SkinFormInstance>> retired;
    // The destroyed-signal connection for each window, kept so it can be cut when the window is
    // forgotten or the skin is reloaded.
    std::map<QWidget*, QMetaObject::Connection> watches;

    // Moves the window's form to retired rather than dropping it, then cuts the destroyed watch; a
    // window with no record changes nothing.
    void Forget(QWidget* window)
    {
        auto it = windows.find(window);
        if (it != windows.end()) {
            retired.push_back(it->second);
            windows.erase(it);
        }
        auto watch = watches.find(window);
        if (watch != watches.end()) {
            QObject::disconnect(watch->second);
            watches.erase(watch);
        }
    }
};

SkinEngine::SkinEngine(QObject* parent) : ISkin(parent), impl_(std::make_unique<Impl>()) {}

SkinEngine::~SkinEngine()
{
    // Cuts the watches before impl_ is destroyed, so a window destroyed afterwards cannot run
    // Forget on freed state.
    for (auto& [window, watch] : impl_->watches)
        QObject::disconnect(watch);
}

void SkinEngine::LoadSkin(const QString& path)
{
    // The absolute path is used only in messages, so errors name the file unambiguously.
    const QString fileName = QFileInfo(path).absoluteFilePath();
    QFile file(path);
    if (!file.exists())
        Fail(QStringLiteral("Skin file \"%1\" does not exist").arg(fileName));
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Skin file \"%1\" cannot be read: %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();

    const SkinPackEntries entries = ReadSkinPack(bytes, fileName);
    auto manifest = entries.find(QStringLiteral("skin.json"));
    if (manifest == entries.end())
        Fail(QStringLiteral("Skin file \"%1\": the manifest skin.json is missing").arg(fileName));
    QStringList entryNames;
    for (const auto& [name, data] : entries)
        entryNames << name;

    auto skin = std::make_shared<LoadedSkin>();
    skin->fileName = fileName;
    // The parser checks that every entry it names is among entryNames, so the entries.at calls
    // below cannot miss.
    skin->document = ParseSkinManifest(manifest->second, fileName, entryNames);
    for (const QString& font : skin->document.fontFiles)
        RegisterFont(entries.at(font), font, fileName);
    skin->artwork = std::make_unique<SkinArtwork>(skin->document, entries, fileName);
    QString styleFolder;
    if (!skin->document.styleFiles.isEmpty()) {
        // The QTemporaryDir lives in the skin, so the folder and its files last as long as the
        // skin data and go with it.
        skin->styleFolder = std::make_unique<QTemporaryDir>();
        if (!skin->styleFolder->isValid())
            Fail(QStringLiteral("Skin file \"%1\": no temporary folder for its style files").arg(fileName));
        styleFolder = skin->styleFolder->path();
        for (const QString& name : skin->document.styleFiles) {
            QFile out(styleFolder + u'/' + name.section(u'/', 1));
            if (!out.open(QIODevice::WriteOnly) || out.write(entries.at(name)) < 0) {
                Fail(QStringLiteral("Skin file \"%1\": cannot write the style file \"%2\": %3")
                         .arg(fileName, name, out.errorString()));
            }
        }
    }
    for (const SkinFormDesc& form : skin->document.forms) {
        if (!form.style.isEmpty()) {
            QString style = QString::fromUtf8(entries.at(form.style));
            // Example: url({skin}/arrow.png) becomes url(<folder>/arrow.png), matching the files
            // written above; with no style files the placeholder becomes empty.
            style.replace(QLatin1String("{skin}"), styleFolder);
            skin->styles[form.name] = style;
        }
    }

    // Windows skinned from the old file keep their surfaces, which share the
    // old skin's data, until they are given a form of the new one.
    impl_->skin = std::move(skin);
    // Reached only when every step above succeeded, so a throw leaves the previous skin in use.
    // Dropping the window records and retired forms here ends the pointer guarantee that
    // GetSkinForm gives.
    for (auto& [window, watch] : impl_->watches)
        QObject::disconnect(watch);
    impl_->watches.clear();
    impl_->windows.clear();
    impl_->retired.clear();
}

void SkinEngine::ApplySkin(QWidget* window)
{
    if (!impl_->skin)
        Fail(QStringLiteral("No skin file is loaded"));
    // The parser rejects a skin without forms, so front() always exists; this applies the first
    // form in file order.
    ApplySkinByName(window, impl_->skin->document.forms.front().name);
}

void SkinEngine::ApplySkinByName(QWidget* window, const QString& formName)
{
    if (!impl_->skin)
        Fail(QStringLiteral("No skin file is loaded"));
    if (!window)
        Fail(QStringLiteral("Skin form \"%1\": no window to apply it to").arg(formName));
    const LoadedSkin& skin = *impl_->skin;
    const SkinFormDesc* desc = skin.document.FindForm(formName);
    if (!desc) {
        Fail(QStringLiteral("Skin file \"%1\" has no form \"%2\"").arg(skin.fileName, formName));
    }

    auto current = impl_->windows.find(window);
    // The same form is recognised by the address of its description in the current document;
    // LoadSkin clears the window records together with the old document.
    if (current != impl_->windows.end() && &current->second->Desc() == desc && current->second->Surface())
        return;  // the window has this form already; keep its objects

    // The window: frameless, fixed to the form's client size, styled.
    const Qt::WindowFlags flags = window->windowFlags();
    // Adds the frameless hint and removes the context-help button; all other flags are kept.
    const Qt::WindowFlags wanted = (flags | Qt::FramelessWindowHint) & ~Qt::WindowContextHelpButtonHint;
    // Only top-level windows get new flags; a child widget still gets the fixed size and style
    // sheet. A shown window is shown again after setWindowFlags.
    if (window->isWindow() && flags != wanted) {
        const bool wasVisible = window->isVisible();
        window->setWindowFlags(wanted);  // hides a shown window
        if (wasVisible)
            window->show();
    }
    window->setFixedSize(desc->size);
    // A form without a style sheet gets an empty string, which clears any earlier form's sheet.
    window->setStyleSheet(skin.styles.value(desc->name));

    // A surface from an earlier form or skin goes, later: this may run inside
    // one of that surface's own mouse handlers.
    for (SkinSurface* old : window->findChildren<SkinSurface*>(Qt::FindDirectChildrenOnly))
        old->Retire();
    // Done after the old surfaces are retired, so the old form instance stays alive in retired
    // while they finish.
    impl_->Forget(window);

    auto form = std::make_shared<SkinFormInstance>(impl_->skin, *desc);
    auto* surface = new SkinSurface(window, form, this);
    // Lowered so the program's own controls on the window are drawn above the skin.
    surface->lower();
    surface->show();

    // Tab order: as the form lists it, the program's controls by object name.
    QList<QWidget*> order;
    for (const QString& name : desc->focusOrder) {
        QWidget* widget = nullptr;
        // '#name' finds a program control among the window's descendants; any other name is a skin
        // object, used only if it has a widget. Names that are not found are skipped.
        if (name.startsWith(u'#')) {
            widget = window->findChild<QWidget*>(name.mid(1));
        } else if (auto* object = dynamic_cast<SkinObjectBase*>(form->FindObject(name))) {
            widget = object->Widget();
        }
        if (widget)
            order << widget;
    }
    // Chains neighbours: for [ok, #edit, cancel], Tab goes from ok to edit to cancel; with fewer
    // than two widgets, nothing is set.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    impl_->windows[window] = form;
    // After destruction the window pointer serves only as a map key; Forget moves its form to
    // retired.
    impl_->watches[window] = connect(window, &QObject::destroyed, this, [this, window] { impl_->Forget(window); });
}

ISkinObject* SkinEngine::GetSkinForm(QWidget* window)
{
    auto it = impl_->windows.find(window);
    if (it == impl_->windows.end())
        Fail(QStringLiteral("The window has no skin form; apply one first"));
    // The form is owned by the window record, and Forget keeps it in retired, so the pointer stays
    // valid until LoadSkin clears both.
    return it->second.get();
}

QStringList SkinEngine::FormNames() const
{
    QStringList names;
    if (impl_->skin) {
        for (const SkinFormDesc& form : impl_->skin->document.forms)
            names << form.name;
    }
    return names;
}

}  // namespace tevarro
