#include "camsim/media_pipeline.h"

#include <algorithm>
#include <string>

namespace tessarine::camsim {

namespace {

std::string U(unsigned v) {
    return std::to_string(v);
}

// Put in front of each payloader. A client may set up one track of the two (ffprobe
// -allowed_media_types video); the RTSP server leaves the other track's RTP output unlinked, and
// when that track is unblocked at PLAY its next buffer meets the unlinked pad. Without this tee the
// source then stops with a not-linked error, which puts the whole media in error and, when it lands
// while the pipeline is still changing to PLAYING, stops the track that was set up as well.
constexpr const char* kUnlinkedTrackIsNoError = " ! tee allow-not-linked=true";

std::string Video(const StreamMedia& m) {
    std::string d = "videotestsrc is-live=true pattern=" + m.pattern +
                    " ! video/x-raw,format=I420,width=" + U(m.width) + ",height=" + U(m.height) +
                    ",framerate=" + U(std::max(1u, m.fps)) + "/1 ! ";
    if (m.videoCodec == "h264") {
        d += "x264enc name=venc tune=zerolatency speed-preset=ultrafast threads=1 sliced-threads=false "
             "key-int-max=" +
             U(m.keyInterval);
        if (m.bitrate) {
            d += " pass=cbr bitrate=" + U(std::max(1u, m.bitrate / 1000));
        } else {
            d += " pass=quant quantizer=" + U(std::clamp(m.quantizer, 10u, 50u));
        }
        d += std::string(" ! video/x-h264,profile=baseline") + kUnlinkedTrackIsNoError +
             " ! rtph264pay name=pay0 pt=96 config-interval=-1";
    } else if (m.videoCodec == "mpeg4") {
        d += "avenc_mpeg4 name=venc qos=false max-bframes=0 gop-size=" + U(m.keyInterval);
        if (m.bitrate) {
            d += " pass=cbr bitrate=" + U(m.bitrate);
        } else {
            d += " pass=quant quantizer=" + U(std::clamp(m.quantizer, 1u, 30u));
        }
        d += std::string(kUnlinkedTrackIsNoError) +
             " ! rtpmp4vpay name=pay0 pt=96 config-interval=1 max-ptime=1";
    } else {
        d += "jpegenc name=venc quality=" + U(std::clamp(m.jpegQuality, 1u, 100u)) + kUnlinkedTrackIsNoError +
             " ! rtpjpegpay name=pay0";
    }
    return d;
}

std::string Audio(const StreamMedia& m) {
    // 40 ms per buffer for the sample codecs; AAC frames hold 1024 samples whatever the buffer.
    const unsigned samples = m.audioCodec == "aac" ? 1024 : m.audioRate / 25;
    const unsigned channels = m.audioCodec == "aac" ? std::clamp(m.audioChannels, 1u, 2u) : 1;
    // A file plays once from its start for each client, so that what a client receives can be
    // compared with the file; the tone is live.
    std::string d =
        m.audioFile.empty()
            ? " audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 samplesperbuffer=" + U(samples) +
                  " ! audio/x-raw,rate=" + U(m.audioRate) + ",channels=1 ! audioconvert ! "
            : " filesrc location=\"" + m.audioFile + "\" ! wavparse ! audioresample ! audioconvert ! ";
    d += "audio/x-raw,rate=" + U(m.audioRate) + ",channels=" + U(channels) + " ! audioconvert ! ";
    const std::string tee = kUnlinkedTrackIsNoError;
    if (m.audioCodec == "pcmu")
        return d + "mulawenc" + tee + " ! rtppcmupay name=pay1";
    if (m.audioCodec == "pcma")
        return d + "alawenc" + tee + " ! rtppcmapay name=pay1";
    if (m.audioCodec == "g726") {
        return d + "avenc_g726 bitrate=" + U(m.audioBitrate) + tee +
               " ! rtpg726pay name=pay1 pt=97 force-aal2=false";
    }
    if (m.audioCodec == "aac") {
        return d + "avenc_aac bitrate=" + U(m.audioBitrate) + " ! aacparse" + tee +
               " ! rtpmp4gpay name=pay1 pt=97";
    }
    return {};
}

}  // namespace

std::string MediaDescription(const StreamMedia& media) {
    std::string d = Video(media);
    if (!media.audioCodec.empty())
        d += Audio(media);
    return d;
}

}  // namespace tessarine::camsim
