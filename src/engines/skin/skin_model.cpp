/*
 * Turns a manifest's JSON into a SkinDocument, checking structure, names and cross-references as
 * it goes and throwing SkinError on the first problem. ManifestParser holds the skin file name for
 * messages and the container's entry names, against which every named entry is checked. Parse
 * reads the entry lists first, then fonts, then looks (which check their fonts), then forms and
 * their objects (which check fonts and looks). Each reference is therefore validated against what
 * is already parsed. FindForm serves the engine's lookups by name.
 */
#include "engines/skin/skin_model.h"

#include "engines/skin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tevarro {

// Linear search returning the first match; Parse rejects duplicate names, so the match is unique.
// The pointer points into forms and stays valid while the document is unchanged.
const SkinFormDesc* SkinDocument::FindForm(const QString& name) const
{
    for (const SkinFormDesc& form : forms) {
        if (form.name == name)
            return &form;
    }
    return nullptr;
}

namespace {

class ManifestParser {
public:
    ManifestParser(const QString& fileName, const QStringList& entryNames)
        : fileName_(fileName), entryNames_(entryNames)
    {
    }

    SkinDocument Parse(const QByteArray& json)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError) {
            // The offset is a byte position in the manifest, reported to help locate the error.
            Fail(QStringLiteral("cannot parse the manifest skin.json at offset %1: %2")
                     .arg(error.offset)
                     .arg(error.errorString()));
        }
        if (!doc.isObject())
            Fail(QStringLiteral("the manifest skin.json is not a JSON object"));
        const QJsonObject root = doc.object();
        // Any other value, or a missing format key, rejects the file.
        if (root.value("format").toString() != QLatin1String("tevarro-skin"))
            Fail(QStringLiteral("the manifest does not declare \"format\": \"tevarro-skin\""));

        SkinDocument skin;
        // Each font file must name an entry of the container; non-string array items become empty
        // names and fail.
        for (const QJsonValue& file : root.value("fontFiles").toArray())
            skin.fontFiles << Entry(file.toString(), QStringLiteral("font file"));
        for (const QJsonValue& file : root.value("styleFiles").toArray()) {
            const QString name = Entry(file.toString(), QStringLiteral("style file"));
            // Exactly one slash and no '..': style/check.png passes, while style/a/b.png and
            // style/../x fail, so the engine can write each file straight into its temporary
            // folder.
            if (!name.startsWith(QLatin1String("style/")) || name.contains(QLatin1String(".."))
                || name.count(u'/') != 1) {
                Fail(QStringLiteral("style file \"%1\" must be named style/<file>").arg(name));
            }
            skin.styleFiles << name;
        }
        // The parts sheet is required: a missing key gives an empty name, which Entry rejects.
        skin.parts = Entry(root.value("parts").toString(), QStringLiteral("parts sheet"));

        // Fonts are parsed before looks and forms, because CheckFont looks them up in skin.fonts.
        const QJsonObject fonts = root.value("fonts").toObject();
        for (auto it = fonts.begin(); it != fonts.end(); ++it)
            skin.fonts[it.key()] = ParseFont(it.key(), it.value().toObject());
        // Looks come before forms because a button's look is checked against skin.looks.
        const QJsonObject looks = root.value("looks").toObject();
        for (auto it = looks.begin(); it != looks.end(); ++it)
            skin.looks[it.key()] = ParseLook(skin, it.key(), it.value().toObject());

        const QJsonArray forms = root.value("forms").toArray();
        // At least one form is required; the engine applies forms.front() when no form is named.
        if (forms.isEmpty())
            Fail(QStringLiteral("the skin has no form"));
        QSet<QString> formNames;
        for (const QJsonValue& value : forms) {
            SkinFormDesc form = ParseForm(skin, value.toObject());
            // A duplicate form name would leave FindForm able to reach only the first.
            if (formNames.contains(form.name))
                Fail(QStringLiteral("form \"%1\" appears twice").arg(form.name));
            formNames.insert(form.name);
            skin.forms.push_back(std::move(form));
        }
        return skin;
    }

private:
    // Every message is prefixed with the skin file's name.
    [[noreturn]] void Fail(const QString& what) const
    {
        throw SkinError(QStringLiteral("Skin file \"%1\": %2").arg(fileName_, what).toStdString());
    }

    QString Entry(const QString& name, const QString& role) const
    {
        // An empty name means the key was missing or not a string, and is reported as such;
        // otherwise the name must be a container entry.
        if (name.isEmpty())
            Fail(QStringLiteral("the manifest names no %1").arg(role));
        if (!entryNames_.contains(name))
            Fail(QStringLiteral("%1 \"%2\" is missing from the file").arg(role, name));
        return name;
    }

    QColor Color(const QJsonValue& value, const QString& where, const QColor& fallback = {}) const
    {
        // An absent key yields the fallback, which defaults to an invalid colour meaning unset; a
        // present value must parse, so a number or an unknown colour name fails.
        if (value.isUndefined())
            return fallback;
        const QColor color = QColor::fromString(value.toString());
        if (!color.isValid())
            Fail(QStringLiteral("%1: bad colour \"%2\"").arg(where, value.toString()));
        return color;
    }

    QMargins Margins(const QJsonValue& value, const QString& where) const
    {
        // Absent margins are all zero; a present value must be a four-element array, and
        // non-numeric elements read as 0.
        if (value.isUndefined())
            return {};
        const QJsonArray a = value.toArray();
        if (a.size() != 4)
            Fail(QStringLiteral("%1: margins need four numbers [left, top, right, bottom]").arg(where));
        return QMargins(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    }

    SkinFontDesc ParseFont(const QString& name, const QJsonObject& o) const
    {
        SkinFontDesc font;
        font.family = o.value("family").toString();
        // px defaults to 0, so a missing size fails the check below.
        font.pixelSize = o.value("px").toInt(0);
        font.bold = o.value("bold").toBool(false);
        if (font.family.isEmpty() || font.pixelSize <= 0)
            Fail(QStringLiteral("font \"%1\" needs a family and a pixel size").arg(name));
        return font;
    }

    void CheckFont(const SkinDocument& skin, const QString& font, const QString& where) const
    {
        // An empty font name is allowed and means the object or look names no font of its own.
        if (!font.isEmpty() && skin.fonts.find(font) == skin.fonts.end())
            Fail(QStringLiteral("%1: unknown font \"%2\"").arg(where, font));
    }

    // States and colours fall back in a chain: {normal: a, hover: b} gives pressed b and disabled
    // a. color defaults to black, hoverColor to color and pressedColor to hoverColor, while
    // disabledColor defaults to gray on its own.
    SkinLookDesc ParseLook(const SkinDocument& skin, const QString& name, const QJsonObject& o) const
    {
        const QString where = QStringLiteral("look \"%1\"").arg(name);
        SkinLookDesc look;
        look.normal = o.value("normal").toString();
        look.hover = o.value("hover").toString(look.normal);
        look.pressed = o.value("pressed").toString(look.hover);
        look.disabled = o.value("disabled").toString(look.normal);
        if (look.normal.isEmpty())
            Fail(QStringLiteral("%1 has no \"normal\" artwork").arg(where));
        look.margins = Margins(o.value("margins"), where);
        look.font = o.value("font").toString();
        CheckFont(skin, look.font, where);
        look.color = Color(o.value("color"), where, Qt::black);
        look.hoverColor = Color(o.value("hoverColor"), where, look.color);
        look.pressedColor = Color(o.value("pressedColor"), where, look.hoverColor);
        look.disabledColor = Color(o.value("disabledColor"), where, Qt::gray);
        // Without pressedShift the label moves one pixel when pressed.
        look.pressedShift = o.value("pressedShift").toInt(1);
        return look;
    }

    // Anything other than center or right, including no value, gives left alignment; all three are
    // vertically centred.
    static Qt::Alignment Align(const QString& text)
    {
        if (text == QLatin1String("center"))
            return Qt::AlignHCenter | Qt::AlignVCenter;
        if (text == QLatin1String("right"))
            return Qt::AlignRight | Qt::AlignVCenter;
        return Qt::AlignLeft | Qt::AlignVCenter;
    }

    SkinFormDesc ParseForm(const SkinDocument& skin, const QJsonObject& o) const
    {
        SkinFormDesc form;
        form.name = o.value("name").toString();
        if (form.name.isEmpty())
            Fail(QStringLiteral("a form has no name"));
        const QString where = QStringLiteral("form \"%1\"").arg(form.name);
        const QJsonArray size = o.value("size").toArray();
        // Missing elements read as 0, so [] or [640] give an empty size and fail below, as does an
        // array of three numbers.
        form.size = QSize(size.at(0).toInt(), size.at(1).toInt());
        if (size.size() != 2 || form.size.isEmpty())
            Fail(QStringLiteral("%1 needs \"size\": [width, height]").arg(where));
        form.background = Entry(o.value("background").toString(), where + QStringLiteral(" background"));
        // style is optional, but a present key must name an entry; an empty string fails.
        if (o.contains("style"))
            form.style = Entry(o.value("style").toString(), where + QStringLiteral(" style sheet"));

        // Object names need only be unique within their form.
        QSet<QString> names;
        for (const QJsonValue& value : o.value("objects").toArray()) {
            SkinObjectDesc object = ParseObject(skin, form, value.toObject());
            if (names.contains(object.name))
                Fail(QStringLiteral("%1: object \"%2\" appears twice").arg(where, object.name));
            names.insert(object.name);
            form.objects.push_back(std::move(object));
        }
        for (const QJsonValue& value : o.value("focusOrder").toArray()) {
            const QString name = value.toString();
            // Names starting with '#' are program controls, resolved by the engine when the form
            // is applied; any other name must be one of this form's objects, all of which are
            // parsed by now.
            if (!name.startsWith(u'#') && !names.contains(name))
                Fail(QStringLiteral("%1: focusOrder names no object \"%2\"").arg(where, name));
            form.focusOrder << name;
        }
        // The default focus ring colour when focusColor is absent.
        form.focusColor = Color(o.value("focusColor"), where, QColor(0x0a, 0x84, 0xc1));
        return form;
    }

    SkinObjectDesc ParseObject(const SkinDocument& skin, const SkinFormDesc& form, const QJsonObject& o) const
    {
        SkinObjectDesc object;
        object.name = o.value("name").toString();
        // where is extended with the object's name once it is known, so later messages point at
        // both the form and the object.
        QString where = QStringLiteral("form \"%1\"").arg(form.name);
        if (object.name.isEmpty())
            Fail(QStringLiteral("%1: an object has no name").arg(where));
        where += QStringLiteral(", object \"%1\"").arg(object.name);

        const QJsonArray rect = o.value("rect").toArray();
        if (rect.size() != 4)
            Fail(QStringLiteral("%1 needs \"rect\": [x, y, width, height]").arg(where));
        object.rect = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
        // Zero width or height is allowed; only negative sizes fail.
        if (object.rect.width() < 0 || object.rect.height() < 0)
            Fail(QStringLiteral("%1 has a negative size").arg(where));
        object.visible = o.value("visible").toBool(true);
        object.enabled = o.value("enabled").toBool(true);
        object.tip = o.value("tip").toString();
        object.accessibleName = o.value("accessibleName").toString();
        object.font = o.value("font").toString();
        CheckFont(skin, object.font, where);
        // An absent color or shadow stays invalid, meaning unset.
        object.color = Color(o.value("color"), where);
        object.shadow = Color(o.value("shadow"), where);
        object.align = Align(o.value("align").toString());
        object.text = o.value("text").toString();

        // The kind decides which keys are read; keys meant for other kinds are ignored, and an
        // absent kind reads as empty and fails as unknown at the end.
        const QString kind = o.value("kind").toString();
        if (kind == QLatin1String("button")) {
            object.kind = SkinKind::Button;
            // A missing action leaves the default, Command.
            const QString action = o.value("action").toString();
            if (action == QLatin1String("minimize"))
                object.action = SkinAction::Minimize;
            else if (action == QLatin1String("close"))
                object.action = SkinAction::Close;
            else if (!action.isEmpty())
                Fail(QStringLiteral("%1: unknown action \"%2\"").arg(where, action));
            object.look = o.value("look").toString();
            // The look must be a key of the looks parsed above.
            if (skin.looks.find(object.look) == skin.looks.end())
                Fail(QStringLiteral("%1: unknown look \"%2\"").arg(where, object.look));
            object.icon = o.value("icon").toString();
            object.label = o.value("label").toString();
            // Any layout other than column, or none, puts the icon beside the label.
            object.column = o.value("layout").toString() == QLatin1String("column");
        } else if (kind == QLatin1String("text")) {
            object.kind = SkinKind::Text;
            if (object.font.isEmpty())
                Fail(QStringLiteral("%1: a text needs a font").arg(where));
            const QString role = o.value("role").toString();
            // progressbar is the only role; the flag makes assistive tools see a progress bar.
            if (!role.isEmpty() && role != QLatin1String("progressbar"))
                Fail(QStringLiteral("%1: unknown role \"%2\"").arg(where, role));
            object.progress = role == QLatin1String("progressbar");
        } else if (kind == QLatin1String("image")) {
            object.kind = SkinKind::Image;
            object.image = o.value("image").toString();
            object.imageMargins = Margins(o.value("margins"), where);
            const QString fit = o.value("fit").toString();
            if (!fit.isEmpty() && fit != QLatin1String("rect"))
                Fail(QStringLiteral("%1: unknown fit \"%2\"").arg(where, fit));
            object.imageFit = fit == QLatin1String("rect");
            // Checked after fit, so an unknown fit is reported first.
            if (object.image.isEmpty())
                Fail(QStringLiteral("%1: an image needs \"image\"").arg(where));
        } else if (kind == QLatin1String("scrollbar")) {
            object.kind = SkinKind::ScrollBar;
            const QJsonArray range = o.value("range").toArray();
            // Missing bounds default to 0 and 10000: [5] gives 5..10000, and [5, 5] fails below as
            // an empty range.
            object.minimum = range.at(0).toInt(0);
            object.maximum = range.at(1).toInt(10000);
            if (object.maximum <= object.minimum)
                Fail(QStringLiteral("%1: empty range").arg(where));
            // The position defaults to the minimum and is clamped into the range: with [0, 100],
            // 150 becomes 100.
            object.position = qBound(object.minimum, o.value("position").toInt(object.minimum), object.maximum);
            object.track = o.value("track").toString();
            object.fill = o.value("fill").toString();
            object.thumb = o.value("thumb").toString();
            object.trackMargins = Margins(o.value("trackMargins"), where);
            const QJsonArray thumbSize = o.value("thumbSize").toArray();
            // thumbSize needs both numbers; a missing one reads as 0, and the empty size fails
            // below.
            object.thumbSize = QSize(thumbSize.at(0).toInt(), thumbSize.at(1).toInt());
            if (object.thumb.isEmpty() || object.thumbSize.isEmpty())
                Fail(QStringLiteral("%1: a scroll bar needs \"thumb\" and \"thumbSize\"").arg(where));
            // Example: a rect 200 pixels wide needs a thumb narrower than 200.
            if (object.thumbSize.width() >= object.rect.width())
                Fail(QStringLiteral("%1: the thumb is as wide as the track").arg(where));
        } else if (kind == QLatin1String("drag")) {
            object.kind = SkinKind::Drag;
        } else {
            Fail(QStringLiteral("%1: unknown kind \"%2\"").arg(where, kind));
        }
        return object;
    }

    QString fileName_;
    QStringList entryNames_;
};

}  // namespace

SkinDocument ParseSkinManifest(const QByteArray& json, const QString& fileName,
                               const QStringList& entryNames)
{
    // A fresh parser is used for each call, so nothing carries over between manifests.
    return ManifestParser(fileName, entryNames).Parse(json);
}

}  // namespace tevarro
