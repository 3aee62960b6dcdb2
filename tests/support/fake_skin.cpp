/*
 * Builds the two in-memory forms once: owned_ owns every object, and the forms map names to raw
 * pointers into it. ApplySkin and ApplySkinByName bind a widget to one form, and GetSkinForm
 * returns that binding. Tests shape the forms with the omit and textOnly sets, and Object lets
 * them inspect what was done to a named object.
 */
#include "fake_skin.h"

#include <QFileInfo>

namespace tevarro::testing {

FakeSkin::FakeSkin(QSet<QString> omit, QSet<QString> textOnly)
{
    // A name in both sets is left out, because omit is checked first.
    const auto add = [&](FakeForm& form, const QString& name) {
        if (omit.contains(name))
            return;
        if (textOnly.contains(name))
            owned_.push_back(std::make_unique<TextOnlyObject>(name));
        else
            owned_.push_back(std::make_unique<FakeObject>(name));
        // The pointer stays valid as owned_ grows, because a unique_ptr keeps its object's address
        // when the vector reallocates.
        form.objects.insert(name, owned_.back().get());
    };
    for (const char* name : {"time", "begintime", "endtime", "bar", "pbpos", "pb", "play", "pause", "addfile",
                             "timestop", "addfolder", "remove", "clear", "begin", "end", "convert", "stop",
                             "playstop", "dir", "bardown", "barup", "website", "help"})
        add(ipod_, QLatin1String(name));
    for (const char* name : {"Sregister", "Shint"})
        add(register_, QLatin1String(name));
    // The cast yields null when "pb" is omitted or text-only, so the preset rect is set only on a
    // full FakeObject.
    if (auto* pb = dynamic_cast<FakeObject*>(ipod_.objects.value(QStringLiteral("pb"))))
        pb->rect_ = {24, 400, 380, 410};
}

void FakeSkin::LoadSkin(const QString& path)
{
    // Only checks that the file exists; its contents are never read.
    if (!QFileInfo::exists(path))
        throw SkinError(QStringLiteral("The skin file %1 is missing.").arg(path).toStdString());
    loadedPath = path;
}

void FakeSkin::ApplySkin(QWidget* window)
{
    applied_.insert(window, &ipod_);
}

void FakeSkin::ApplySkinByName(QWidget* window, const QString& formName)
{
    if (formName == QStringLiteral("ipod"))
        applied_.insert(window, &ipod_);
    else if (formName == QStringLiteral("register"))
        applied_.insert(window, &register_);
    else
        throw SkinError(QStringLiteral("no form %1").arg(formName).toStdString());
}

ISkinObject* FakeSkin::GetSkinForm(QWidget* window)
{
    // Returns nullptr for a widget that no form was applied to.
    return applied_.value(window);
}

FakeObject& FakeSkin::Object(const QString& name)
{
    // The lookup in "ipod" comes first, and "register" is only the fallback, so "ipod" wins when
    // both forms hold the name.
    ISkinObject* object = ipod_.objects.value(name, register_.objects.value(name));
    return *dynamic_cast<FakeObject*>(object);
}

}  // namespace tevarro::testing
