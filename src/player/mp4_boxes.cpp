/*
 * Reads facts from an MP4 file and plans a copy of it that carries a PSP-style title. Top-level
 * boxes are listed straight from the file, and the moov box is read into memory and walked depth
 * first. ReadMp4Facts pulls out the duration, the first video track's codec, the ©nam title and a
 * title found in a uuid box. PiecesWithPspTitle appends such a uuid box to moov, moves the chunk
 * offsets past moov by the box's size, and returns source ranges around the rewritten header
 * bytes.
 */
#include "player/mp4_boxes.h"

#include <QFile>
#include <QtEndian>

#include <functional>

namespace tevarro::player {

namespace {

// A movie header larger than this is not one of ours.
constexpr qint64 kMaxMoov = 64 * 1024 * 1024;

// The 16 bytes that PspTitleIn matches and PspTitleBox writes right after the uuid type.
constexpr unsigned char kUsmtId[16] = {'U', 'S', 'M', 'T', 0x21, 0xd2, 0x4f, 0xce,
                                       0xbb, 0x88, 0x69, 0x5c, 0xfa, 0xc9, 0xc7, 0x40};

struct TopBox {
    QByteArray type;
    qint64 offset = 0;
    qint64 size = 0;         // header included
    int headerSize = 8;
};

quint32 Be32(const char* p) { return qFromBigEndian<quint32>(p); }
quint64 Be64(const char* p) { return qFromBigEndian<quint64>(p); }
quint16 Be16(const char* p) { return qFromBigEndian<quint16>(p); }

// A size of 1 means a 64-bit size follows in the next 8 bytes, giving a 16-byte header. A size of
// 0 runs to the end of the file. The list stops at the first unreadable box, at a box smaller than
// its header, or at one past the file's end.
std::vector<TopBox> TopLevelBoxes(QFile& file)
{
    std::vector<TopBox> boxes;
    const qint64 fileSize = file.size();
    qint64 at = 0;
    while (at + 8 <= fileSize) {
        char header[16];
        if (!file.seek(at) || file.read(header, 8) != 8)
            break;
        TopBox box;
        box.offset = at;
        box.type = QByteArray(header + 4, 4);
        box.size = Be32(header);
        if (box.size == 1) {
            if (file.read(header + 8, 8) != 8)
                break;
            box.size = qint64(Be64(header + 8));
            box.headerSize = 16;
        } else if (box.size == 0) {
            box.size = fileSize - at;
        }
        if (box.size < box.headerSize || at + box.size > fileSize)
            break;
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

bool IsContainer(const QByteArray& type)
{
    // ©nam is entered as a container so that its data child is visited.
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta",
                                              "edts", "dinf", "ilst", "\xa9nam"};
    for (const char* c : kContainers) {
        if (type == c)
            return true;
    }
    return false;
}

// Calls `visit(type, boxStart, payloadStart, boxEnd)` for every box in
// [begin, end) of `buf`, depth first, entering the containers Tevarro reads.
using Visit = std::function<void(const QByteArray& type, qint64 start, qint64 payload, qint64 end)>;
void Walk(const QByteArray& buf, qint64 begin, qint64 end, const Visit& visit)
{
    qint64 at = begin;
    while (at + 8 <= end) {
        qint64 size = Be32(buf.constData() + at);
        // The type is bytes 4 to 7 of the box header.
        const QByteArray type = buf.mid(at, 8).mid(4, 4);
        qint64 payload = at + 8;
        if (size == 1) {
            if (at + 16 > end)
                return;
            size = qint64(Be64(buf.constData() + at + 8));
            payload = at + 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A bad size ends the walk at this level; boxes after it, and the rest of its parent, are
        // skipped.
        if (size < payload - at || at + size > end)
            return;
        visit(type, at, payload, at + size);
        if (IsContainer(type))
            Walk(buf, payload, at + size, visit);
        else if (type == "meta" && payload + 4 <= at + size)
            Walk(buf, payload + 4, at + size, visit);  // a full box
        at += size;
    }
}

QString PspTitleIn(const QByteArray& buf, qint64 payload, qint64 end)
{
    // The payload holds the 16-byte identifier, then an MTDT box with 4 size bytes, 4 type bytes
    // and a 2-byte entry count, then entries. Each entry has a 10-byte header: 2 size, 4 type, 2
    // language and 2 more bytes. Type 1 is the title.
    if (end - payload < 16 + 10 || memcmp(buf.constData() + payload, kUsmtId, 16) != 0)
        return {};
    qint64 at = payload + 16;  // the MTDT box
    if (buf.mid(at + 4, 4) != "MTDT")
        return {};
    // The MTDT end is clamped to the uuid box, so an oversized MTDT cannot read past it.
    const qint64 mtdtEnd = std::min<qint64>(end, at + Be32(buf.constData() + at));
    const int count = Be16(buf.constData() + at + 8);
    at += 10;
    for (int i = 0; i < count && at + 10 <= mtdtEnd; ++i) {
        const int size = Be16(buf.constData() + at);
        const quint32 type = Be32(buf.constData() + at + 2);
        if (size < 10 || at + size > mtdtEnd)
            break;
        if (type == 1) {
            QString title;
            // Reads big-endian UTF-16 units up to a zero unit or the entry's end.
            for (qint64 p = at + 10; p + 2 <= at + size; p += 2) {
                const char16_t unit = Be16(buf.constData() + p);
                if (unit == 0)
                    break;
                title.append(QChar(unit));
            }
            return title;
        }
        at += size;
    }
    return {};
}

void AppendBe16(QByteArray& out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}
void AppendBe32(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

// ISO 639-2/T code packed as in the MP4 language field.
quint16 Language(const char* code)
{
    // Each letter is reduced by 0x60 and packed into 5 bits. For example, "eng" gives
    // (5<<10)|(14<<5)|7 = 5575.
    return quint16(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

void AppendMtdtEntry(QByteArray& out, quint32 type, const char* language, const QString& text)
{
    // The size covers the 10-byte header plus two bytes per unit. For example, "Hi" has 3 units
    // and a size of 16.
    const int units = int(text.size()) + 1;  // with the terminating zero
    AppendBe16(out, quint16(units * 2 + 10));
    AppendBe32(out, type);
    AppendBe16(out, Language(language));
    AppendBe16(out, 1);
    for (QChar c : text)
        AppendBe16(out, c.unicode());
    AppendBe16(out, 0);
}

bool ReadMoov(QFile& file, const TopBox& moov, QByteArray* buf)
{
    // The whole box, header included, is read, so offsets in `buf` are relative to moov's start.
    if (moov.size > kMaxMoov || !file.seek(moov.offset))
        return false;
    *buf = file.read(moov.size);
    return buf->size() == moov.size;
}

}  // namespace

Mp4Facts ReadMp4Facts(const QString& path)
{
    Mp4Facts facts;
    QFile file(path);
    // A file that cannot be opened yields facts with `valid` false.
    if (!file.open(QIODevice::ReadOnly))
        return facts;
    facts.fileSize = file.size();
    for (const TopBox& box : TopLevelBoxes(file)) {
        if (box.type != "moov")
            continue;
        QByteArray buf;
        if (!ReadMoov(file, box, &buf))
            return facts;
        QByteArray trackHandler;
        // The walk starts after moov's own header.
        Walk(buf, box.headerSize, buf.size(), [&](const QByteArray& type, qint64, qint64 payload, qint64 end) {
            const char* p = buf.constData() + payload;
            const qint64 length = end - payload;
            if (type == "mvhd" && length >= 20) {
                // Version 1 headers use 64-bit times, putting the timescale at offset 20 and the
                // duration at 24; version 0 uses offsets 12 and 16. For example, timescale 600 and
                // duration 90000 give 150000 ms. `valid` becomes true only here.
                const bool v1 = p[0] == 1;
                if (v1 && length < 32)
                    return;
                const quint32 timescale = Be32(p + (v1 ? 20 : 12));
                const quint64 duration = v1 ? Be64(p + 24) : Be32(p + 16);
                if (timescale > 0)
                    facts.durationMs = qint64(duration * 1000 / timescale);
                facts.valid = true;
            } else if (type == "hdlr" && length >= 12) {
                // The handler type follows 4 bytes of version and flags and 4 more bytes. Because
                // the walk is depth first, each track's hdlr is seen before its stsd.
                trackHandler = QByteArray(p + 8, 4);
            } else if (type == "stsd" && length >= 16 && trackHandler == "vide"
                       && facts.video == Mp4Video::None) {
                // The first sample entry's format sits after version, flags, entry count and the
                // entry's size. Only the first video track sets the codec.
                const QByteArray codec(p + 12, 4);
                facts.video = codec == "avc1" ? Mp4Video::H264
                    : codec == "mp4v"         ? Mp4Video::Mpeg4Visual
                                              : Mp4Video::Other;
            } else if (type == "data" && length >= 8) {
                // Only ©nam is entered among the ilst items.
                const qint64 parentStart = payload - 8 - 8;
                if (parentStart >= 0 && buf.mid(parentStart + 4, 4) == "\xa9nam")
                    facts.title = QString::fromUtf8(p + 8, length - 8);
            } else if (type == "uuid") {
                const QString psp = PspTitleIn(buf, payload, end);
                if (!psp.isEmpty())
                    facts.pspTitle = psp;
            }
        });
        // Only the first moov in the file is read.
        break;
    }
    return facts;
}

// For example, title "A" gives an MTDT payload of 2 + 12 + 14 + 50 = 78 bytes (count, fixed entry,
// title, date), an MTDT box of 86, and a uuid box of 8 + 16 + 8 + 78 = 110.
QByteArray PspTitleBox(const QString& title)
{
    QByteArray mtdt;
    AppendBe16(mtdt, 3);  // entries
    // The same entries, in the same order, as the psp muxer writes: an
    // unnamed fixed one, the title, a date.
    AppendBe16(mtdt, 0x0C);
    AppendBe32(mtdt, 0x0B);
    AppendBe16(mtdt, Language("und"));
    AppendBe16(mtdt, 0);
    AppendBe16(mtdt, 0x021C);
    AppendMtdtEntry(mtdt, 0x01, "eng", title);
    AppendMtdtEntry(mtdt, 0x03, "und", QStringLiteral("2006/04/01 11:11:11"));

    QByteArray box;
    AppendBe32(box, quint32(8 + 16 + 8 + mtdt.size()));
    box.append("uuid");
    box.append(reinterpret_cast<const char*>(kUsmtId), 16);
    AppendBe32(box, quint32(8 + mtdt.size()));
    box.append("MTDT");
    box.append(mtdt);
    return box;
}

// When the file cannot be rewritten, the plan copies it whole and `why` says why. An empty result
// means the file could not be read. A file that already has a PSP title, or an empty title, gets
// the whole-file plan with `why` left unset.
std::vector<Piece> PiecesWithPspTitle(const QString& path, const QString& title, QString* why)
{
    QString reason;
    std::vector<Piece> whole = WholeFile(path, &reason);
    if (whole.empty()) {
        *why = reason;
        return whole;
    }
    const qint64 fileSize = whole.front().length;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    const std::vector<TopBox> boxes = TopLevelBoxes(file);
    const TopBox* moov = nullptr;
    qint64 covered = 0;
    for (const TopBox& box : boxes) {
        // The box sizes must add up to the file size, or trailing bytes would be left out of the
        // pieces.
        covered += box.size;
        if (box.type == "moov")
            moov = &box;
        if (box.type == "moof") {
            *why = QStringLiteral("a fragmented MP4");
            return whole;
        }
    }
    QByteArray buf;
    // An 8-byte header is required because the new moov size is written as 32 bits at the start of
    // `buf`.
    if (!moov || covered != fileSize || moov->headerSize != 8 || !ReadMoov(file, *moov, &buf)) {
        *why = QStringLiteral("not an MP4 layout Tevarro rewrites");
        return whole;
    }
    if (!ReadMp4Facts(path).pspTitle.isEmpty() || title.isEmpty())
        return whole;

    const QByteArray box = PspTitleBox(title);
    const qint64 delta = box.size();
    const qint64 moovEnd = moov->offset + moov->size;
    bool fits = true;
    // stco and co64 hold a count after 4 bytes of version and flags, then 4- or 8-byte offsets.
    // Offsets at or past moov's end move by the added box's size. For example, with delta 110, an
    // offset of 5000 becomes 5110.
    Walk(buf, 8, buf.size(), [&](const QByteArray& type, qint64, qint64 payload, qint64 end) {
        const bool wide = type == "co64";
        if (type != "stco" && !wide)
            return;
        char* p = buf.data() + payload;
        if (end - payload < 8)
            return;
        const quint32 count = Be32(p + 4);
        const int width = wide ? 8 : 4;
        if (8 + qint64(count) * width > end - payload) {
            fits = false;
            return;
        }
        for (quint32 i = 0; i < count; ++i) {
            char* entry = p + 8 + qint64(i) * width;
            const quint64 offset = wide ? Be64(entry) : Be32(entry);
            if (qint64(offset) < moovEnd)
                continue;  // data before the header does not move
            const quint64 moved = offset + quint64(delta);
            if (wide) {
                qToBigEndian<quint64>(moved, entry);
            } else if (moved > 0xFFFFFFFFull) {
                fits = false;
            } else {
                qToBigEndian<quint32>(quint32(moved), entry);
            }
        }
    });
    if (!fits || moov->size + delta > 0xFFFFFFFFll) {
        *why = QStringLiteral("its chunk offsets cannot move");
        return whole;
    }
    // The uuid box becomes the last child of moov, and moov's size grows by the same delta the
    // offsets moved.
    qToBigEndian<quint32>(quint32(moov->size + delta), buf.data());
    buf.append(box);

    // The plan is the source bytes before moov, then the rewritten moov from memory, then the
    // source bytes after moov.
    std::vector<Piece> pieces;
    if (moov->offset > 0)
        pieces.push_back(Piece{0, moov->offset, {}});
    pieces.push_back(Piece{0, 0, buf});
    if (moovEnd < fileSize)
        pieces.push_back(Piece{moovEnd, fileSize - moovEnd, {}});
    return pieces;
}

}  // namespace tevarro::player
