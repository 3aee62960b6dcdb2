#include "engines/video/video_filter.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace tevarro::media {

namespace {

// The source's colours as the picture path reads them.
struct SourceColour {
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    bool rgb = false;  // stored as RGB: no matrix, no range
};

bool Known(AVColorSpace matrix)
{
    return matrix != AVCOL_SPC_UNSPECIFIED && matrix != AVCOL_SPC_RESERVED;
}

bool IsHdr(AVColorTransferCharacteristic transfer)
{
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

bool IsRgbFormat(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

bool IsJpegFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P
           || format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P
           || format == AV_PIX_FMT_YUVJ411P;
}

// The frame's own tags first, then the stream's, then what players assume.
SourceColour ReadColour(const AVFrame* frame, const StreamPicture& stream)
{
    SourceColour colour;
    colour.rgb = IsRgbFormat(frame->format);
    colour.matrix = Known(frame->colorspace) ? frame->colorspace : stream.matrix;
    AVColorRange range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : stream.range;
    if (range == AVCOL_RANGE_UNSPECIFIED && IsJpegFormat(frame->format))
        range = AVCOL_RANGE_JPEG;
    colour.fullRange = range == AVCOL_RANGE_JPEG;
    colour.primaries = frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries
                                                                        : stream.primaries;
    colour.transfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : stream.transfer;
    // An HDR source that names no matrix uses BT.2020's (HdrToLinear's
    // default); the size rule is for SDR.
    if (!Known(colour.matrix) && !IsHdr(colour.transfer))
        colour.matrix = frame->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    return colour;
}

// Matrix names of the scale filter (libswscale's coefficient tables).
const char* ScaleMatrix(AVColorSpace matrix)
{
    switch (matrix) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return "bt2020";
    default: return "bt601";
    }
}

// The zscale stage that takes an HDR source, already at the target size, to
// linear RGB light with BT.709 primaries, 1.0 being 100 cd/m2 (SDR white).
std::string HdrToLinear(const SourceColour& colour)
{
    std::string matrix = "2020_ncl";
    if (colour.rgb)
        matrix = "gbr";
    else if (colour.matrix == AVCOL_SPC_BT2020_CL)
        matrix = "2020_cl";
    else if (colour.matrix == AVCOL_SPC_BT709)
        matrix = "709";
    else if (colour.matrix == AVCOL_SPC_SMPTE170M || colour.matrix == AVCOL_SPC_BT470BG)
        matrix = "170m";
    std::string primaries = "2020";  // what HDR video uses when it says nothing
    if (colour.primaries == AVCOL_PRI_BT709)
        primaries = "709";
    else if (colour.primaries == AVCOL_PRI_SMPTE170M || colour.primaries == AVCOL_PRI_BT470BG)
        primaries = "170m";
    const char* transfer = colour.transfer == AVCOL_TRC_SMPTE2084 ? "smpte2084" : "arib-std-b67";
    // Every property spelled out: zscale's defaults copy the input's, and a
    // YUV matrix on an RGB output has no conversion path.
    return std::string("zscale=tin=") + transfer + ":pin=" + primaries + ":min=" + matrix
           + ":rin=" + (colour.fullRange || colour.rgb ? "pc" : "tv")
           + ":t=linear:p=709:m=gbr:r=pc:npl=100";
}

// The bar before a picture of `inner` pixels centred in `outer`, even.
int BarWidth(int outer, int inner) { return (outer - inner) / 2 / 2 * 2; }

}  // namespace

void FitInside(double dw, double dh, int bw, int bh, int* width, int* height)
{
    if (!(dw > 0) || !(dh > 0)) {
        dw = bw;
        dh = bh;
    }
    double w = bw;
    double h = bh;
    if (dw * bh > dh * bw)
        h = bw * dh / dw;  // wider than the box: bars above and below
    else
        w = bh * dw / dh;  // taller: bars left and right
    auto even = [](double v, int limit) {
        const int rounded = 2 * static_cast<int>(std::lround(v / 2.0));
        return std::clamp(rounded, 2, std::max(2, limit));
    };
    *width = even(w, bw);
    *height = even(h, bh);
}

VideoFilter::VideoFilter(const PictureTarget& target, AVRational timeBase)
    : target_(target), timeBase_(timeBase)
{
}

int VideoFilter::Build(const AVFrame* frame)
{
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        return AVERROR(ENOMEM);
    // Each stage of Tevarro's pipelines has a thread of its own already.
    graph_->nb_threads = 1;
    const std::string swsFlags = std::string("flags=") + target_.scaler;
    graph_->scale_sws_opts = av_strdup(swsFlags.c_str());

    // The container's sample aspect wins over the bitstream's, as in players.
    AVRational sar = target_.source.sampleAspect;
    if (sar.num <= 0 || sar.den <= 0)
        sar = frame->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0)
        sar = AVRational{1, 1};
    int ret = CreateEnds(frame, sar);
    if (ret < 0)
        return ret;

    int width = 0;
    int height = 0;
    PictureSize(frame, sar, &width, &height);
    ret = Link(PictureChain(frame, width, height) + "," + BarsChain(width, height), source_, sink_);
    if (ret < 0)
        return ret;
    ret = avfilter_graph_config(graph_.get(), nullptr);
    if (ret < 0)
        return ret;

    area_ = target_.letterbox
                ? PictureArea{BarWidth(target_.width, width), BarWidth(target_.height, height), width, height}
                : PictureArea{0, 0, width, height};
    inWidth_ = frame->width;
    inHeight_ = frame->height;
    inFormat_ = frame->format;
    inMatrix_ = frame->colorspace;
    inRange_ = frame->color_range;
    inTransfer_ = frame->color_trc;
    return 0;
}

// Parses `chain` into the graph between the output of `from` and the input
// of `to`.
int VideoFilter::Link(const std::string& chain, AVFilterContext* from, AVFilterContext* to)
{
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        return AVERROR(ENOMEM);
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = from;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = to;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    const int ret = avfilter_graph_parse_ptr(graph_.get(), chain.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    return ret;
}

namespace {

// Appends filters to a chain, comma-separated.
struct Chain {
    std::string text;
    void Add(const std::string& filter)
    {
        if (!text.empty())
            text += ',';
        text += filter;
    }
};

}  // namespace

int VideoFilter::CreateEnds(const AVFrame* frame, AVRational sar)
{
    char args[256];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
             frame->width, frame->height, frame->format, timeBase_.num, timeBase_.den, sar.num,
             sar.den);
    int ret = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args,
                                           nullptr, graph_.get());
    if (ret < 0)
        return ret;
    ret = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph_.get());
    if (ret < 0)
        return ret;
    const AVPixelFormat formats[] = {target_.format, AV_PIX_FMT_NONE};
    return av_opt_set_int_list(sink_, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
}

void VideoFilter::PictureSize(const AVFrame* frame, AVRational sar, int* width, int* height) const
{
    // Display size: stored size stretched by the sample aspect, then turned.
    double displayWidth = frame->width * av_q2d(sar);
    double displayHeight = frame->height;
    const bool quarterTurn = target_.rotation == 90 || target_.rotation == 270;
    if (quarterTurn)
        std::swap(displayWidth, displayHeight);
    if (target_.letterbox) {
        FitInside(displayWidth, displayHeight, target_.width, target_.height, width, height);
    } else {
        FitInside(displayWidth, displayHeight,
                  std::min(target_.width, static_cast<int>(std::lround(displayWidth))),
                  std::min(target_.height, static_cast<int>(std::lround(displayHeight))), width,
                  height);
    }
}

// The source's picture made the output's: deinterlaced, turned, scaled to
// `width` x `height` and brought to the target's colours.
std::string VideoFilter::PictureChain(const AVFrame* frame, int width, int height) const
{
    Chain chain;
    if (target_.deinterlace)
        chain.Add("bwdif=mode=send_frame:parity=auto:deint=interlaced");
    switch (target_.rotation) {
    case 90: chain.Add("transpose=clock"); break;
    case 180: chain.Add("hflip,vflip"); break;
    case 270: chain.Add("transpose=cclock"); break;
    default: break;
    }

    // Players of the target assume BT.601; JPEG stores full range, video
    // limited range; RGB has neither.
    std::string toTarget;
    if (!IsRgbFormat(target_.format)) {
        toTarget = target_.format == AV_PIX_FMT_YUVJ420P ? ":out_color_matrix=bt601:out_range=pc"
                                                         : ":out_color_matrix=bt601:out_range=tv";
    }
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const SourceColour colour = ReadColour(frame, target_.source);
    if (IsHdr(colour.transfer)) {
        // Scale in the source's own signal and depth, then tone-map the few
        // pixels left: to linear light, BT.709 primaries, the highlights
        // rolled off (linear up to half of SDR white, the source's peak onto
        // white), and back to a BT.601 signal dithered to 8 bits.
        chain.Add("scale=" + size);
        chain.Add(HdrToLinear(colour));
        chain.Add("format=gbrpf32le");
        chain.Add("tonemap=mobius:param=0.5:desat=0");
        chain.Add("zscale=tin=linear:pin=709:min=gbr:rin=pc:t=709:p=709:m=170m:r=tv:d=error_diffusion");
        chain.Add("format=yuv420p");
        if (target_.format != AV_PIX_FMT_YUV420P)
            chain.Add("scale=in_color_matrix=bt601:in_range=tv" + toTarget);
    } else {
        std::string fromSource;
        if (!colour.rgb) {
            fromSource = std::string(":in_color_matrix=") + ScaleMatrix(colour.matrix)
                         + ":in_range=" + (colour.fullRange ? "pc" : "tv");
        }
        // libswscale changes a YUV matrix by way of RGB at the source's
        // size, several times the cost of scaling: scale first, then change
        // the matrix of the small picture. A range change or a conversion
        // to RGB costs nothing extra in the same pass.
        const bool matrixChange = !colour.rgb && !toTarget.empty()
                                  && std::string(ScaleMatrix(colour.matrix)) != "bt601";
        if (matrixChange) {
            chain.Add("scale=" + size);
            chain.Add("scale" + fromSource.replace(0, 1, "=") + toTarget);
        } else {
            chain.Add("scale=" + size + fromSource + toTarget);
        }
    }
    chain.Add(std::string("format=") + av_get_pix_fmt_name(target_.format));
    return chain.text;
}

// The bars around a picture of `width` x `height`, and the output's format.
std::string VideoFilter::BarsChain(int width, int height) const
{
    Chain chain;
    if (target_.letterbox) {
        chain.Add("pad=" + std::to_string(target_.width) + ":" + std::to_string(target_.height) + ":"
                  + std::to_string(BarWidth(target_.width, width)) + ":"
                  + std::to_string(BarWidth(target_.height, height)) + ":black");
    }
    chain.Add("setsar=1");
    chain.Add(std::string("format=") + av_get_pix_fmt_name(target_.format));
    return chain.text;
}

int VideoFilter::Push(const AVFrame* frame)
{
    if (!frame) {
        if (!graph_) {
            ended_ = true;
            return 0;
        }
        return av_buffersrc_add_frame_flags(source_, nullptr, 0);
    }
    if (!graph_ || frame->width != inWidth_ || frame->height != inHeight_
        || frame->format != inFormat_ || frame->colorspace != inMatrix_
        || frame->color_range != inRange_ || frame->color_trc != inTransfer_) {
        // A new graph for the new size or colours; frames still inside the old one are lost.
        const int ret = Build(frame);
        if (ret < 0) {
            error_ = "cannot set up the picture filters (" + av::ErrorText(ret) + ")";
            graph_.reset();
            return ret;
        }
    }
    return av_buffersrc_add_frame_flags(source_, const_cast<AVFrame*>(frame),
                                        AV_BUFFERSRC_FLAG_KEEP_REF);
}

int VideoFilter::Pull(AVFrame* out)
{
    if (!graph_)
        return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
    return av_buffersink_get_frame(sink_, out);
}

AVRational VideoFilter::OutputTimeBase() const
{
    return sink_ && graph_ ? av_buffersink_get_time_base(sink_) : timeBase_;
}

}  // namespace tevarro::media
