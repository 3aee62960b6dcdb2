// The skin engine against the real skin file built from skins/: the forms and
// objects the program binds, drawing of the objects whose state the program
// changes, the messages for broken files, and the mouse events.
#include "engines/skin/skin_engine.h"
#include "engines/skin/skin_pack.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace tevarro;

namespace {

QString GoodSkinFile()
{
    // The packed skin file is looked up beside the test executable under this fixed name.
    return QApplication::applicationDirPath() + QStringLiteral("/mp3enc.dll");
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A top-level window that records whether its close handling ran.
class Window : public QWidget {
public:
    // Set only by closeEvent, so a test can tell the close path ran and the window was not merely
    // hidden.
    bool closeSeen = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        closeSeen = true;
        // Handing on to QWidget keeps the default acceptance, so the window really closes.
        QWidget::closeEvent(event);
    }
};

QWidget* Surface(QWidget& window)
{
    // The skin's drawing surface is a child widget found by SurfaceObjectName; null when the
    // window has none.
    return window.findChild<QWidget*>(QLatin1String(SkinEngine::SurfaceObjectName));
}

QRect RectOf(ISkinObject* object)
{
    // The rect holds edges, not a size, so the width is Right - Left; e.g. Left 10 and Right 361
    // give a width of 351.
    SkinRect r;
    QueryInterface<ISkinElement>(object)->GetRect(r);
    return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

// The window as the screen would show it now.
QImage Picture(QWidget& window)
{
    // Pending repaints from Redraw, SetRect or input are handled first, so grab() shows them.
    // RGB32 makes pixels of two grabs comparable.
    QApplication::processEvents();
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class SkinTest : public ::testing::Test {
protected:
    // Each fixture test starts with the good skin loaded, the ipod form bound to main_, and main_
    // exposed on screen, so grabs and clicks meet real geometry.
    void SetUp() override
    {
        engine_.LoadSkin(GoodSkinFile());
        engine_.ApplySkinByName(&main_, QStringLiteral("ipod"));
        main_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main_));
    }

    ISkinObject* Object(const char* name)
    {
        // Looks up the name in the form now bound to main_; an unknown name gives null, as the
        // "Play" and "nothing" checks show.
        return engine_.GetSkinForm(&main_)->FindObject(QString::fromLatin1(name));
    }

    SkinEngine engine_;
    Window main_;
};

// Every object here must raise down, up and click on a mouse click; the same list drives the form
// test and the click test.
const char* const CommandButtons[] = {"play",  "pause", "timestop", "playstop", "addfile", "addfolder",
                                      "remove", "clear", "begin",    "end",      "convert", "stop",
                                      "dir",    "bardown", "barup",  "website",  "help"};

// ---- The good file ---------------------------------------------------------

TEST_F(SkinTest, FormsHoldEveryBoundObjectWithItsInterfaces)
{
    // One row per object: its form, its name, and whether it must expose ISkinText and
    // ISkinScrollBar. Every object must expose ISkinElement.
    struct Expect {
        const char* form;
        const char* name;
        bool text;
        bool scrollBar;
    };
    std::vector<Expect> table = {
        {"ipod", "time", true, false},      {"ipod", "begintime", true, false}, {"ipod", "endtime", true, false},
        {"ipod", "pbpos", true, false},     {"ipod", "bar", false, true},       {"ipod", "pb", false, false},
        {"register", "Sregister", true, false}, {"register", "Shint", true, false},
    };
    for (const char* button : CommandButtons)
        table.push_back({"ipod", button, false, false});

    Window hint;
    // A second window bound to the register form shows the engine keeps a separate form for each
    // window.
    engine_.ApplySkinByName(&hint, QStringLiteral("register"));
    EXPECT_EQ(engine_.GetSkinForm(&main_)->GetName(), QStringLiteral("ipod"));
    EXPECT_EQ(engine_.GetSkinForm(&hint)->GetName(), QStringLiteral("register"));

    for (const Expect& e : table) {
        SCOPED_TRACE(std::string(e.form) + "/" + e.name);
        QWidget* window = QLatin1String(e.form) == QLatin1String("ipod") ? static_cast<QWidget*>(&main_) : &hint;
        ISkinObject* object = engine_.GetSkinForm(window)->FindObject(QString::fromLatin1(e.name));
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetName(), QString::fromLatin1(e.name));
        EXPECT_NE(QueryInterface<ISkinElement>(object), nullptr);
        EXPECT_EQ(QueryInterface<ISkinText>(object) != nullptr, e.text);
        EXPECT_EQ(QueryInterface<ISkinScrollBar>(object) != nullptr, e.scrollBar);
    }
    // Names are exact and case-sensitive.
    EXPECT_EQ(Object("Play"), nullptr);
    EXPECT_EQ(Object("nothing"), nullptr);
}

TEST_F(SkinTest, ApplyingMakesAFramelessFixedWindowWithTheSurfaceBelowItsControls)
{
    // A control created before the skin and one created after both lie over it.
    Window window;
    // Created before the skin: the surface must go beneath existing children, not over them.
    auto* before = new QLineEdit(&window);
    before->setGeometry(390, 175, 212, 16);
    engine_.ApplySkin(&window);  // the first form is "ipod"
    // Created after: Qt stacks a new child above its siblings, so it lies over the surface too.
    auto* after = new QLineEdit(&window);
    after->setGeometry(26, 150, 348, 232);

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isWindow());
    // Equal minimum and maximum sizes fix the window at the form's size.
    EXPECT_EQ(window.minimumSize(), QSize(709, 446));
    EXPECT_EQ(window.maximumSize(), QSize(709, 446));
    // The skin also brings a style sheet, which here has a rule for the object named cb_format.
    EXPECT_TRUE(window.styleSheet().contains(QLatin1String("#cb_format")));
    ASSERT_NE(Surface(window), nullptr);
    EXPECT_EQ(Surface(window)->geometry(), QRect(0, 0, 709, 446));
    // childAt returns the topmost child at a point: each line edit where it lies, and the surface
    // where no control is.
    EXPECT_EQ(window.childAt(400, 180), before);
    EXPECT_EQ(window.childAt(100, 200), after);
    EXPECT_EQ(window.childAt(5, 440), Surface(window));

    // Giving the window its form again keeps the objects and their state.
    ISkinObject* time = engine_.GetSkinForm(&window)->FindObject(QStringLiteral("time"));
    QueryInterface<ISkinScrollBar>(engine_.GetSkinForm(&window)->FindObject(QStringLiteral("bar")))->SetPosition(700);
    // Applying the same form again must reuse the objects: the same pointer for time, bar still at
    // 700, and still a single surface.
    engine_.ApplySkinByName(&window, QStringLiteral("ipod"));
    EXPECT_EQ(engine_.GetSkinForm(&window)->FindObject(QStringLiteral("time")), time);
    int position = 0;
    QueryInterface<ISkinScrollBar>(engine_.GetSkinForm(&window)->FindObject(QStringLiteral("bar")))
        ->GetPosition(position);
    EXPECT_EQ(position, 700);
    EXPECT_EQ(window.findChildren<QWidget*>(QLatin1String(SkinEngine::SurfaceObjectName)).size(), 1);
}

TEST_F(SkinTest, ApplyingFromTheFirstShowEventLeavesTheWindowShown)
{
    // The main window binds its skin while it is being shown; turning it
    // frameless then must not leave it hidden.
    class SkinnedOnShow : public QWidget {
    public:
        explicit SkinnedOnShow(ISkin& skin) : skin_(skin) {}

    protected:
        // The base handler runs first; bound_ makes the skin bind only on the first show.
        void showEvent(QShowEvent* event) override
        {
            QWidget::showEvent(event);
            if (!bound_) {
                bound_ = true;
                // Both calls run inside the show event. Changing to a frameless window sets new
                // window flags, which hides a shown widget in Qt, so the test checks it is visible
                // afterwards.
                skin_.ApplySkin(this);
                skin_.ApplySkinByName(this, QStringLiteral("ipod"));
            }
        }

    private:
        ISkin& skin_;
        bool bound_ = false;
    };
    SkinnedOnShow window(engine_);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), QSize(709, 446));
    ASSERT_NE(Surface(window), nullptr);
    EXPECT_TRUE(Surface(window)->isVisible());
}

TEST_F(SkinTest, ProgressFillIsDrawnFromLeftToRightOnly)
{
    ISkinObject* pb = Object("pb");
    auto* element = QueryInterface<ISkinElement>(pb);
    SkinRect rect;
    element->GetRect(rect);
    ASSERT_GE(rect.Right - rect.Left, 351);  // the program draws up to 351 px
    // The middle row of the bar, where the rounded end of the fill is still filled.
    const int y = (rect.Top + rect.Bottom) / 2;
    const SkinRect full = rect;

    rect.Right = rect.Left;  // start-up: zero width draws nothing
    element->SetRect(rect);
    element->Redraw();
    SkinRect back;
    element->GetRect(back);
    // Reading the rect back must give the same edges, even for a zero-width one.
    EXPECT_EQ(back, rect);
    const QImage empty = Picture(main_);

    rect.Right = rect.Left + 176;  // 50 %
    element->SetRect(rect);
    element->Redraw();
    const QImage half = Picture(main_);

    element->SetRect(full);
    element->Redraw();
    const QImage whole = Picture(main_);

    EXPECT_NE(half.pixel(rect.Left + 100, y), empty.pixel(rect.Left + 100, y));  // filled
    EXPECT_EQ(half.pixel(rect.Left + 250, y), empty.pixel(rect.Left + 250, y));  // beyond Right: track only
    // At full width the fill reaches Left+250 and has the colour seen inside the half fill at
    // Left+100.
    EXPECT_EQ(whole.pixel(rect.Left + 250, y), half.pixel(rect.Left + 100, y));
    // The fill's end is rounded at any width: its last column is filled in
    // the middle, not at the corners.
    const int last = rect.Left + 175;
    // With width 176, the filled columns are Left to Left+175. The column before the last is
    // filled at mid-height, while the last column's top and bottom rows still look as before.
    EXPECT_NE(half.pixel(last - 1, y), empty.pixel(last - 1, y));
    EXPECT_EQ(half.pixel(last, rect.Top), empty.pixel(last, rect.Top));
    EXPECT_EQ(half.pixel(last, rect.Bottom - 1), empty.pixel(last, rect.Bottom - 1));
}

TEST_F(SkinTest, TextShowsAfterRedrawAndHidesWhenInvisible)
{
    ISkinObject* pbpos = Object("pbpos");
    const QRect area = RectOf(pbpos);
    auto* text = QueryInterface<ISkinText>(pbpos);
    auto* element = QueryInterface<ISkinElement>(pbpos);

    // The blank picture is taken with empty text, so only drawn text can differ from it.
    text->SetText(QString());
    element->Redraw();
    const QImage blank = Picture(main_).copy(area);

    text->SetText(QStringLiteral("42%"));
    element->SetVisible(true);
    element->Redraw();
    EXPECT_NE(Picture(main_).copy(area), blank);

    // Once invisible, the area must look exactly like the blank picture again, with no trace of
    // the old text.
    element->SetVisible(false);
    element->Redraw();
    EXPECT_EQ(Picture(main_).copy(area), blank);
}

TEST_F(SkinTest, SeekBarPositionRoundTripsWithinItsRange)
{
    auto* bar = QueryInterface<ISkinScrollBar>(Object("bar"));
    ASSERT_NE(bar, nullptr);
    // Starting at -1 shows that GetPosition really wrote the 0.
    int position = -1;
    bar->GetPosition(position);
    EXPECT_EQ(position, 0);
    // The range is 0 to 10000: values inside come back as set, 12000 is clamped to 10000 and -5 to
    // 0.
    for (const auto& [set, get] : std::vector<std::pair<int, int>>{
             {3000, 3000}, {1, 1}, {9999, 9999}, {10000, 10000}, {0, 0}, {12000, 10000}, {-5, 0}}) {
        bar->SetPosition(set);
        bar->GetPosition(position);
        EXPECT_EQ(position, get) << "set " << set;
    }
}

// ---- Broken files ----------------------------------------------------------

QByteArray Repack(const std::function<void(SkinPackEntries&)>& change)
{
    // Unpacks the good file, lets the caller change its entries, and packs them again, so each
    // broken file differs from a working skin in one way.
    SkinPackEntries entries = ReadSkinPack(ReadAll(GoodSkinFile()), GoodSkinFile());
    change(entries);
    return WriteSkinPack(entries);
}

QByteArray ChangeManifest(const std::function<void(QJsonObject&)>& change)
{
    return Repack([&](SkinPackEntries& entries) {
        // skin.json is parsed, changed and stored back as the same entry.
        QJsonObject manifest = QJsonDocument::fromJson(entries.at("skin.json")).object();
        change(manifest);
        entries["skin.json"] = QJsonDocument(manifest).toJson();
    });
}

TEST(SkinFileErrors, EachFaultIsReportedWithTheFileName)
{
    const QByteArray good = ReadAll(GoodSkinFile());
    // Guards the byte offset and the halving below against a missing or tiny good file.
    ASSERT_GT(good.size(), 1000);
    QByteArray wrongVersion = good;
    // Writes 7 as a little-endian 16-bit value at byte offset 8; the case expects the error to say
    // "version 7".
    qToLittleEndian<quint16>(7, wrongVersion.data() + 8);

    struct Case {
        const char* file;
        std::optional<QByteArray> bytes;  // nullopt: the file does not exist
        const char* says;
    };
    // Each message must hold the file's path and a phrase for its fault. The missing case writes
    // no file at all, and the empty case writes a zero-byte file.
    const Case cases[] = {
        {"missing.dll", std::nullopt, "does not exist"},
        {"empty.dll", QByteArray(), "bad magic"},
        {"garbage.dll", QByteArray("MZ\x90\0 this is no skin at all, just bytes", 40), "bad magic"},
        {"truncated.dll", good.left(good.size() / 2), "truncated"},
        {"cut-at-end.dll", good.left(good.size() - 2), "truncated"},
        {"trailing.dll", good + "junk", "unexpected bytes"},
        {"version7.dll", wrongVersion, "version 7"},
        {"no-manifest.dll", Repack([](SkinPackEntries& e) { e.erase("skin.json"); }), "skin.json is missing"},
        {"bad-json.dll", Repack([](SkinPackEntries& e) { e["skin.json"] = "{ \"forms\": [ "; }), "cannot parse"},
        {"no-form.dll", ChangeManifest([](QJsonObject& m) { m["forms"] = QJsonArray(); }), "has no form"},
        {"no-artwork.dll", Repack([](SkinPackEntries& e) { e.erase("ipod.svg"); }), "\"ipod.svg\" is missing"},
        {"bad-artwork.dll", Repack([](SkinPackEntries& e) { e["parts.svg"] = "<svg"; }), "not a readable SVG"},
        {"bad-role.dll", ChangeManifest([](QJsonObject& m) {
             // Qt's JSON accessors return copies, so after the text objects get the unknown role,
             // each level is written back outward: object, objects, form, forms, manifest.
             QJsonArray forms = m["forms"].toArray();
             QJsonObject form = forms[0].toObject();
             QJsonArray objects = form["objects"].toArray();
             for (qsizetype i = 0; i < objects.size(); ++i) {
                 QJsonObject object = objects[i].toObject();
                 if (object["kind"] == QLatin1String("text"))
                     object["role"] = QStringLiteral("spinner");
                 objects[i] = object;
             }
             form["objects"] = objects;
             forms[0] = form;
             m["forms"] = forms;
         }),
         "unknown role \"spinner\""},
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SkinEngine engine;
    // A good skin is loaded first, so each failed load can be checked to leave it in place.
    engine.LoadSkin(GoodSkinFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        if (c.bytes) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.bytes);
        }
        // LoadSkin must throw here; getting to the next line means it returned normally.
        try {
            engine.LoadSkin(path);
            ADD_FAILURE() << "no SkinError";
        } catch (const SkinError& error) {
            const QString message = QString::fromUtf8(error.what());
            EXPECT_TRUE(message.contains(path)) << error.what();
            EXPECT_TRUE(message.contains(QLatin1String(c.says))) << error.what();
        }
        // A failed load leaves the skin that was loaded before.
        EXPECT_EQ(engine.FormNames(), QStringList({"ipod", "register"}));
    }
}

TEST(SkinFileErrors, UnknownFormAndUnskinnedWindowAreErrors)
{
    SkinEngine engine;
    QWidget window;
    EXPECT_THROW(engine.ApplySkin(&window), SkinError);  // nothing loaded yet
    engine.LoadSkin(GoodSkinFile());
    try {
        // Form names are case-sensitive, so "IPOD" is not "ipod", and the message quotes the name
        // that was asked for.
        engine.ApplySkinByName(&window, QStringLiteral("IPOD"));
        ADD_FAILURE() << "no SkinError";
    } catch (const SkinError& error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String("\"IPOD\""))) << error.what();
    }
    // Both apply calls failed, so the window has no form and asking for it throws.
    EXPECT_THROW(engine.GetSkinForm(&window), SkinError);
}

// ---- Events ----------------------------------------------------------------

struct Event {
    QString kind;
    QString source;
    int position;  // GetPosition of "bar" when the event arrived, or NewPos
};

class SkinEventTest : public SkinTest {
protected:
    void SetUp() override
    {
        SkinTest::SetUp();
        // Reads the bar's position as each event arrives: -1 when there is no bar, as after a
        // reskin.
        auto barPosition = [this] {
            int p = -1;
            if (auto* bar = QueryInterface<ISkinScrollBar>(Object("bar")))  // none once re-skinned
                bar->GetPosition(p);
            return p;
        };
        QObject::connect(&engine_, &ISkin::OnClick, [this, barPosition](ISkinObject* s) {
            events_.push_back({"click", s->GetName(), barPosition()});
        });
        QObject::connect(&engine_, &ISkin::OnMouseDown, [this, barPosition](ISkinObject* s, int, int, int) {
            events_.push_back({"down", s->GetName(), barPosition()});
        });
        QObject::connect(&engine_, &ISkin::OnMouseUp, [this, barPosition](ISkinObject* s, int, int, int) {
            events_.push_back({"up", s->GetName(), barPosition()});
        });
        QObject::connect(&engine_, &ISkin::OnScrollTrack, [this, barPosition](ISkinObject* s, int newPos) {
            // The engine must have set the position before raising OnScrollTrack, so a handler
            // reading GetPosition sees the new value.
            EXPECT_EQ(barPosition(), newPos) << "GetPosition lags behind OnScrollTrack";
            events_.push_back({"track", s->GetName(), newPos});
        });
        surface_ = Surface(main_);
        ASSERT_NE(surface_, nullptr);
    }

    // Event kinds joined by spaces, e.g. "down up click", so a whole sequence is checked in one
    // comparison.
    std::string Kinds() const
    {
        QStringList kinds;
        for (const Event& e : events_)
            kinds << e.kind;
        return kinds.join(u' ').toStdString();
    }

    std::vector<Event> events_;
    QWidget* surface_ = nullptr;
};

TEST_F(SkinEventTest, ClickOnEachCommandButtonRaisesItsObject)
{
    for (const char* name : CommandButtons) {
        SCOPED_TRACE(name);
        events_.clear();
        ISkinObject* button = Object(name);
        // Each button is clicked at the centre of its own rectangle on the surface, and all three
        // events must name that button.
        QTest::mouseClick(surface_, Qt::LeftButton, {}, RectOf(button).center());
        ASSERT_EQ(Kinds(), "down up click");
        for (const Event& e : events_)
            EXPECT_EQ(e.source, QString::fromLatin1(name));
    }
}

TEST_F(SkinEventTest, ReleaseOutsideTheButtonIsNoClick)
{
    const QRect convert = RectOf(Object("convert"));
    QTest::mousePress(surface_, Qt::LeftButton, {}, convert.center());
    // Releasing 30 px beyond the bottom-right corner still gives down and up, but no click.
    QTest::mouseMove(surface_, convert.bottomRight() + QPoint(30, 30));
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, convert.bottomRight() + QPoint(30, 30));
    EXPECT_EQ(Kinds(), "down up");
}

TEST_F(SkinEventTest, PressOnTheTrackJumpsAndDraggingTracksUntilRelease)
{
    ISkinObject* barObject = Object("bar");
    const QRect bar = RectOf(barObject);
    const int y = bar.center().y();
    // Three quarters along the track, away from the thumb at 0, so the press jumps there.
    const QPoint onTrack(bar.left() + bar.width() * 3 / 4, y);  // the thumb is at 0

    QTest::mousePress(surface_, Qt::LeftButton, {}, onTrack);
    QTest::mouseMove(surface_, QPoint(bar.left() + bar.width() / 2, y));
    QTest::mouseMove(surface_, QPoint(bar.right() + 50, y));  // past the end: clamped
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, QPoint(bar.right() + 50, y));

    ASSERT_EQ(Kinds(), "down track track track up");
    for (const Event& e : events_)
        EXPECT_EQ(e.source, QStringLiteral("bar"));
    EXPECT_EQ(events_[0].position, 0);  // mouse down comes before the jump
    // About 3/4 of 10000; 300 units of slack allow for pixel rounding.
    EXPECT_NEAR(events_[1].position, 7500, 300);
    EXPECT_NEAR(events_[2].position, 5000, 300);
    EXPECT_EQ(events_[3].position, 10000);
    EXPECT_EQ(events_[4].position, 10000);  // GetPosition at mouse up: the final position
}

TEST_F(SkinEventTest, DraggingTheThumbKeepsWhereItWasGrabbed)
{
    auto* bar = QueryInterface<ISkinScrollBar>(Object("bar"));
    bar->SetPosition(5000);
    const QRect track = RectOf(Object("bar"));
    const QPoint grab(track.center().x() + 3, track.center().y());  // a little right of the thumb's centre

    QTest::mousePress(surface_, Qt::LeftButton, {}, grab);
    EXPECT_EQ(Kinds(), "down");  // no jump on the thumb
    QTest::mouseMove(surface_, grab + QPoint(20, 5));
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, grab + QPoint(20, 5));

    ASSERT_EQ(Kinds(), "down track up");
    int position = 0;
    // Worked example: for a 218 px track the travel is 200 px, so 20 px adds 20 * 10000 / 200 =
    // 1000, expecting about 6000.
    bar->GetPosition(position);
    // 20 px of the thumb's travel (track width less thumb width) in 10000 units.
    EXPECT_NEAR(position, 5000 + 20 * 10000 / (track.width() - 18), 60);
    // The last event is the mouse up, whose recorded position must be the final one.
    EXPECT_EQ(events_.back().position, position);
}

TEST_F(SkinEventTest, HandlerMayReloadAndReskinTheWindowItWasClickedIn)
{
    // The click handler replaces the skin and the window's form while the
    // surface that raised the click is still on the stack.
    QObject::connect(&engine_, &ISkin::OnMouseUp, [this](ISkinObject*, int, int, int) {
        // The reload and reskin run inside the mouse-up handler, while the surface that raised it
        // is still handling the release.
        engine_.LoadSkin(GoodSkinFile());
        engine_.ApplySkinByName(&main_, QStringLiteral("register"));
    });
    QTest::mouseClick(surface_, Qt::LeftButton, {}, RectOf(Object("play")).center());
    EXPECT_EQ(Kinds(), "down up");  // the old surface raised no click afterwards
    // Carries out pending deferred deletions, so the old surface is gone before the children are
    // counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(engine_.GetSkinForm(&main_)->GetName(), QStringLiteral("register"));
    EXPECT_EQ(main_.size(), QSize(374, 45));
    const auto surfaces = main_.findChildren<QWidget*>(QLatin1String(SkinEngine::SurfaceObjectName));
    ASSERT_EQ(surfaces.size(), 1);
    // A new surface has replaced the one that took the click.
    EXPECT_NE(surfaces.front(), surface_);
}

TEST_F(SkinEventTest, WindowChromeMovesMinimisesAndClosesWithoutCommands)
{
    // titlebar, minimize and close are not in CommandButtons; they must act on the window itself.
    ISkinObject* drag = Object("titlebar");
    ASSERT_NE(drag, nullptr);
    const QPoint start = main_.pos();
    // A point inside the title bar; dragging it by (30, 20) must move the window by exactly that.
    const QPoint grip = RectOf(drag).topLeft() + QPoint(200, 20);
    QTest::mousePress(surface_, Qt::LeftButton, {}, grip);
    QTest::mouseMove(surface_, grip + QPoint(30, 20));
    QTest::mouseRelease(surface_, Qt::LeftButton, {}, grip + QPoint(30, 20));
    EXPECT_EQ(main_.pos(), start + QPoint(30, 20));

    QTest::mouseClick(surface_, Qt::LeftButton, {}, RectOf(Object("minimize")).center());
    EXPECT_TRUE(main_.windowState() & Qt::WindowMinimized);
    // Restores the window so the close button can be clicked next.
    main_.showNormal();

    EXPECT_FALSE(main_.closeSeen);
    QTest::mouseClick(surface_, Qt::LeftButton, {}, RectOf(Object("close")).center());
    EXPECT_TRUE(main_.closeSeen);
    EXPECT_FALSE(main_.isVisible());
    EXPECT_EQ(Kinds(), "");  // chrome raises no events
}

TEST_F(SkinEventTest, DisabledButtonIsDimmedAndTakesNoClickNorKey)
{
    ISkinObject* convert = Object("convert");
    auto* control = QueryInterface<ISkinControl>(convert);
    ASSERT_NE(control, nullptr);
    const QRect rect = RectOf(convert);
    // The enabled look, for comparison with the disabled look.
    const QImage enabled = Picture(main_).copy(rect);

    control->SetEnabled(false);
    EXPECT_FALSE(control->IsEnabled());
    EXPECT_NE(Picture(main_).copy(rect), enabled);
    QTest::mouseMove(surface_, rect.center());  // no hover look either
    const QImage disabled = Picture(main_).copy(rect);
    QTest::mouseClick(surface_, Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(Kinds(), "");
    EXPECT_EQ(Picture(main_).copy(rect), disabled);
    // The surface holds a child widget named after each button, and its enabled state follows
    // SetEnabled.
    QWidget* standIn = surface_->findChild<QWidget*>(QStringLiteral("convert"));
    ASSERT_NE(standIn, nullptr);
    EXPECT_FALSE(standIn->isEnabled());  // skipped by Tab, reported unavailable

    control->SetEnabled(true);
    QTest::mouseClick(surface_, Qt::LeftButton, {}, rect.center());
    // Once enabled again, the same click is delivered in full.
    EXPECT_EQ(Kinds(), "down up click");
}

TEST_F(SkinEventTest, TabReachesButtonsWithAMarkAndEnterOrSpacePressThem)
{
    // Keyboard focus needs an active window.
    main_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main_));
    // The skin's order: Add Files first.
    QWidget* addfile = surface_->findChild<QWidget*>(QStringLiteral("addfile"));
    ASSERT_NE(addfile, nullptr);
    const QRect rect = RectOf(Object("addfile")).adjusted(-4, -4, 4, 4);  // the ring lies around it
    const QImage unfocused = Picture(main_).copy(rect);
    addfile->setFocus(Qt::TabFocusReason);
    EXPECT_NE(Picture(main_).copy(rect), unfocused);  // the focus mark

    // Return and Space on the focused button each queue a press.
    QTest::keyClick(addfile, Qt::Key_Return);
    QTest::keyClick(addfile, Qt::Key_Space);
    EXPECT_EQ(Kinds(), "");  // the presses come from the event loop
    // Handling the queued presses gives two full down, up, click runs, both from addfile.
    QCoreApplication::processEvents();
    ASSERT_EQ(Kinds(), "down up click down up click");
    EXPECT_EQ(events_.back().source, QStringLiteral("addfile"));

    // Tab walks the skin's focus order; a disabled button is skipped.
    QueryInterface<ISkinControl>(Object("remove"))->SetEnabled(false);
    QStringList visited;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // remove is disabled, so starting from addfile, Tab goes to addfolder, then clear, skipping
    // remove, then convert.
    EXPECT_EQ(visited, QStringList({"addfolder", "clear", "convert"}));
    // Focus has left addfile, so its ring is gone and the area matches the unfocused picture.
    EXPECT_TRUE(Picture(main_).copy(rect) == unfocused);

    // Arrow keys move the seek bar as a short drag does.
    QWidget* bar = surface_->findChild<QWidget*>(QStringLiteral("bar"));
    bar->setFocus(Qt::TabFocusReason);
    events_.clear();
    // End moves to 10000 and Left steps back by 100 to 9900; each key gives its own down, track,
    // up.
    QTest::keyClick(bar, Qt::Key_End);
    QTest::keyClick(bar, Qt::Key_Left);
    ASSERT_EQ(Kinds(), "down track up down track up");
    EXPECT_EQ(events_[1].position, 10000);
    EXPECT_EQ(events_[4].position, 9900);
}

TEST_F(SkinEventTest, AssistiveToolsReadAndPressTheObjects)
{
    // Finds the accessible interface of the surface's child widget with this name.
    const auto find = [this](const char* name) {
        return QAccessible::queryAccessibleInterface(surface_->findChild<QWidget*>(QLatin1String(name)));
    };
    QAccessibleInterface* convert = find("convert");
    ASSERT_NE(convert, nullptr);
    EXPECT_EQ(convert->role(), QAccessible::Button);
    EXPECT_EQ(convert->text(QAccessible::Name), QStringLiteral("Convert"));
    EXPECT_EQ(convert->text(QAccessible::Description), QStringLiteral("Convert every row of the list"));
    // The shortcut text set on the control is reported as the accelerator.
    QueryInterface<ISkinControl>(Object("convert"))->SetShortcutText(QStringLiteral("Ctrl+Return"));
    EXPECT_EQ(convert->text(QAccessible::Accelerator), QStringLiteral("Ctrl+Return"));
    ASSERT_TRUE(convert->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    convert->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Kinds(), "");  // the tool's call returns before the click
    QCoreApplication::processEvents();
    EXPECT_EQ(Kinds(), "down up click");
    // A press still waiting when the button is disabled gives no click.
    convert->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QueryInterface<ISkinControl>(Object("convert"))->SetEnabled(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(Kinds(), "down up click");
    EXPECT_TRUE(convert->state().disabled);
    // A disabled button reports the disabled state and no longer offers the press action.
    EXPECT_FALSE(convert->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    QAccessibleInterface* play = find("play");  // an icon: named by its tip
    EXPECT_EQ(play->text(QAccessible::Name), QStringLiteral("Preview the selected row"));


    // The seek bar is a slider over 0 to 10000.
    QAccessibleInterface* bar = find("bar");
    EXPECT_EQ(bar->role(), QAccessible::Slider);
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 10000);
    events_.clear();
    // Setting its value through the tool is reported as a short drag: down, track, up.
    bar->valueInterface()->setCurrentValue(2500);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 2500);
    EXPECT_EQ(Kinds(), "down track up");
}

// Screen readers tell apart buttons drawn alike, and read the clock texts as
// they change and the percentage as a progress bar.
TEST_F(SkinEventTest, AssistiveToolsReadTheNamesTextsAndProgress)
{
    const auto find = [this](const char* name) {
        return QAccessible::queryAccessibleInterface(surface_->findChild<QWidget*>(QLatin1String(name)));
    };
    // Buttons that look alike must still get names of their own.
    const std::pair<const char*, const char*> names[] = {
        {"begin", "Begin"},           {"end", "End"},          {"stop", "Stop conversion"},
        {"playstop", "Stop preview"}, {"convert", "Convert"},
    };
    for (const auto& [object, name] : names)
        EXPECT_EQ(find(object)->text(QAccessible::Name), QString::fromLatin1(name)) << object;

    struct Case {
        const char* object;
        const char* text;
        QAccessible::Role role;
        const char* name;
        double value;  // -1: no value
    };
    // pbpos has two cases, so its value must follow the text: 42% reads as 42, 100% as 100.
    const Case cases[] = {
        {"time", "00:01:23", QAccessible::StaticText, "Seek time 00:01:23", -1},
        {"begintime", "00:00:05", QAccessible::StaticText, "Begin mark 00:00:05", -1},
        {"endtime", "01:02:03", QAccessible::StaticText, "End mark 01:02:03", -1},
        {"pbpos", "42%", QAccessible::ProgressBar, "Progress", 42},
        {"pbpos", "100%", QAccessible::ProgressBar, "Progress", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QueryInterface<ISkinText>(Object(c.object))->SetText(QLatin1String(c.text));
        QueryInterface<ISkinElement>(Object(c.object))->Redraw();
        QAccessibleInterface* text = find(c.object);
        EXPECT_EQ(text->role(), c.role);
        EXPECT_EQ(text->text(QAccessible::Name), QLatin1String(c.name));
        EXPECT_EQ(text->text(QAccessible::Value), QLatin1String(c.text));
        ASSERT_NE(text->textInterface(), nullptr);
        // text(0, -1) must give the whole text, and characterCount must equal its length in bytes.
        EXPECT_EQ(text->textInterface()->text(0, -1), QLatin1String(c.text));
        EXPECT_EQ(text->textInterface()->characterCount(), int(qstrlen(c.text)));
        // The clock texts have no value interface; only the progress text has one, with range 0 to
        // 100.
        if (c.value < 0) {
            EXPECT_EQ(text->valueInterface(), nullptr);
        } else {
            ASSERT_NE(text->valueInterface(), nullptr);
            EXPECT_EQ(text->valueInterface()->currentValue().toDouble(), c.value);
            EXPECT_EQ(text->valueInterface()->minimumValue().toDouble(), 0);
            EXPECT_EQ(text->valueInterface()->maximumValue().toDouble(), 100);
        }
    }
}

}  // namespace
