/*
 * Burns text subtitles into output frames with libass. Open opens the SubtitleStream, notes
 * whether the decoder is ASS or SSA, starts a quiet libass library and gives it the fonts attached
 * to the file. The renderer and track are made on the first Draw, because the style overrides
 * depend on the picture's height. Each Draw then hands libass every subtitle that has begun,
 * renders at the frame's time and blends each returned bitmap into the frame in its colour, with
 * times that never go back.
 */
#include "engines/video/text_subtitles.h"

#include "engines/video/tracks.h"

extern "C" {
#include <ass/ass.h>
#include <libavutil/avstring.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tevarro::media {

namespace {

// A subtitle whose stream gives it no length shows this long.
constexpr double kUnknownLengthSeconds = 5.0;

// libass's messages stay out of the program's output.
void Quiet(int, const char*, va_list, void*) {}

// An attachment counts as a font by its codec id (TrueType or OpenType), or else by a mimetype tag
// that begins, in any case, with one of the listed prefixes; without such a tag it does not count.
bool IsFontAttachment(const AVStream* stream)
{
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT)
        return false;
    if (stream->codecpar->codec_id == AV_CODEC_ID_TTF || stream->codecpar->codec_id == AV_CODEC_ID_OTF)
        return true;
    const AVDictionaryEntry* type = av_dict_get(stream->metadata, "mimetype", nullptr, 0);
    if (!type)
        return false;
    for (const char* font : {"font/", "application/font-", "application/x-truetype-font",
                             "application/vnd.ms-opentype", "application/x-font-"}) {
        if (av_strncasecmp(type->value, font, strlen(font)) == 0)
            return true;
    }
    return false;
}

}  // namespace

// Owns the three libass handles, any of which may be null when setup stopped part way; they are
// freed track first and library last.
struct TextSubtitles::Libass {
    ASS_Library* library = nullptr;
    ASS_Renderer* renderer = nullptr;
    ASS_Track* track = nullptr;
    ~Libass()
    {
        if (track)
            ass_free_track(track);
        if (renderer)
            ass_renderer_done(renderer);
        if (library)
            ass_library_done(library);
    }
};

TextSubtitles::TextSubtitles() = default;
TextSubtitles::~TextSubtitles() = default;

bool TextSubtitles::Open(const SubtitleStream::Source& source, double from, Interrupt* interrupt, std::string* error)
{
    if (!stream_.Open(source, from, interrupt, error))
        return false;
    const AVCodecID codec = stream_.Decoder()->codec_id;
    styled_ = codec == AV_CODEC_ID_ASS || codec == AV_CODEC_ID_SSA;
    ass_ = std::make_unique<Libass>();
    ass_->library = ass_library_init();
    if (!ass_->library) {
        *error = "libass cannot be set up";
        return false;
    }
    ass_set_message_cb(ass_->library, &Quiet, nullptr);
    ass_set_extract_fonts(ass_->library, 1);
    // Styled scripts often name fonts that come with the film.
    const AVFormatContext* format = stream_.Format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* attachment = format->streams[i];
        const AVDictionaryEntry* name = av_dict_get(attachment->metadata, "filename", nullptr, 0);
        // Only attachments with a filename tag and their bytes in extradata are added, under that
        // filename.
        if (IsFontAttachment(attachment) && name && attachment->codecpar->extradata) {
            ass_add_font(ass_->library, name->value, reinterpret_cast<char*>(attachment->codecpar->extradata),
                         attachment->codecpar->extradata_size);
        }
    }
    return true;
}

// The styles, adjusted for a picture `height` lines tall.
std::vector<std::string> TextSubtitles::StyleOverrides(int height) const
{
    // Plain subtitles: the size is rounded up so that the em, scaled from 288 lines to `height`,
    // is at least kSubtitleEmPixels. At 720 lines (20 * 288 + 719) / 720 = 8, and 8 * 720 / 288 =
    // 20 pixels; at 1080 lines it is 6, or 22.5 pixels.
    if (!styled_) {
        // FFmpeg lays plain subtitles out on a 288-line script, which
        // libass scales to the picture's height.
        const int fontSize = (kSubtitleEmPixels * 288 + height - 1) / height;
        return {"FontName=DejaVu Sans", "FontSize=" + std::to_string(fontSize), "Outline=1.5", "Shadow=0",
                "BorderStyle=1", "MarginV=12"};
    }
    const AVCodecContext* decoder = stream_.Decoder();
    const std::string script = decoder->subtitle_header
                                   ? std::string(reinterpret_cast<const char*>(decoder->subtitle_header),
                                                 static_cast<size_t>(decoder->subtitle_header_size))
                                   : std::string();
    const double lineShare = AssLineShare(script);
    if (lineShare <= 0.0 || lineShare * height >= kSmallestLinePixels)
        return {};
    // Every style grows alike: sizes relative to each other, fonts, colours
    // and places stay as the script has them. libass takes the scale as a
    // factor (a script's style gives it in per cent).
    char scale[16];
    snprintf(scale, sizeof scale, "%.2f", std::ceil(100.0 * kSmallestLinePixels / (lineShare * height)) / 100.0);
    return {std::string("ScaleX=") + scale, std::string("ScaleY=") + scale};
}

// The renderer and the track, made for the picture's size when the first
// frame comes (the styles depend on it).
bool TextSubtitles::SetUp(const PictureArea& area)
{
    // Set first, so a failed setup is not tried again: later calls find a null track or renderer
    // and draw nothing.
    setUp_ = true;
    area_ = area;
    std::vector<std::string> overrides = StyleOverrides(area.height);
    std::vector<char*> list;
    for (std::string& entry : overrides)
        list.push_back(entry.data());
    list.push_back(nullptr);
    // libass takes a null-terminated array; `overrides` keeps the strings alive through the call,
    // which comes before the track is made and given its header.
    ass_set_style_overrides(ass_->library, list.data());
    ass_->renderer = ass_renderer_init(ass_->library);
    ass_->track = ass_new_track(ass_->library);
    if (!ass_->renderer || !ass_->track)
        return false;
    // Sized to the picture, not the whole frame, so subtitles stay off the bars; Draw shifts the
    // bitmaps by the area's corner.
    ass_set_frame_size(ass_->renderer, area.width, area.height);
    ass_set_storage_size(ass_->renderer, area.width, area.height);
    ass_set_fonts(ass_->renderer, nullptr, nullptr, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    const AVCodecContext* decoder = stream_.Decoder();
    if (decoder->subtitle_header) {
        ass_process_codec_private(ass_->track, reinterpret_cast<char*>(decoder->subtitle_header),
                                  decoder->subtitle_header_size);
    }
    return true;
}

// Hands libass every subtitle that has begun by `seconds`.
void TextSubtitles::Advance(double seconds)
{
    // Takes one event at a time until none is due. A subtitle with no end shows
    // kUnknownLengthSeconds, and a negative length becomes 0: a start of 12.3456 s with no end
    // gives start 12346 ms and length 5000.
    while (std::unique_ptr<SubtitleEvent> due = stream_.Due(seconds)) {
        const double end = std::isfinite(due->end) ? due->end : due->start + kUnknownLengthSeconds;
        const long long start = std::llround(due->start * 1000.0);
        const long long length = std::max(0LL, std::llround(end * 1000.0) - start);
        const AVSubtitle& subtitle = due->subtitle;
        for (unsigned i = 0; i < subtitle.num_rects; ++i) {
            if (char* line = subtitle.rects[i]->ass)
                ass_process_chunk(ass_->track, line, static_cast<int>(strlen(line)), start, length);
        }
    }
}

bool TextSubtitles::Draw(double seconds, const PictureArea& area, AVFrame* frame)
{
    if (!setUp_ && !SetUp(area))
        return false;
    // False means only that memory ran out, so a failed setup or a frame not in YUV420P draws
    // nothing and still returns true.
    if (!ass_->track || !ass_->renderer || frame->format != AV_PIX_FMT_YUV420P)
        return true;
    // A new area only resizes the renderer; the style overrides stay those made for the first
    // height.
    if (!(area == area_)) {
        area_ = area;
        ass_set_frame_size(ass_->renderer, area.width, area.height);
        ass_set_storage_size(ass_->renderer, area.width, area.height);
    }
    Advance(seconds);
    int changed = 0;
    const ASS_Image* image = ass_render_frame(ass_->renderer, ass_->track, std::llround(seconds * 1000.0), &changed);
    // When nothing shows, the frame is neither touched nor copied.
    if (!image)
        return true;
    if (av_frame_make_writable(frame) < 0)
        return false;
    for (; image; image = image->next) {
        // RRGGBBTT, TT the transparency; into BT.601 limited range.
        const double r = (image->color >> 24) & 0xff;
        const double g = (image->color >> 16) & 0xff;
        const double b = (image->color >> 8) & 0xff;
        // TT 0 is fully opaque. White (255, 255, 255) gives y 235, cb 128 and cr 128.
        const int opacity = 255 - static_cast<int>(image->color & 0xff);
        const auto y = static_cast<uint8_t>(std::lround(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0));
        const auto cb = static_cast<uint8_t>(std::lround(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0));
        const auto cr = static_cast<uint8_t>(std::lround(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0));
        BlendMask(frame, area.x + image->dst_x, area.y + image->dst_y, image->bitmap, image->stride, image->w,
                  image->h, y, cb, cr, opacity);
    }
    return true;
}

}  // namespace tevarro::media
