/*
 * Builds GStreamer pipelines from a text description and pulls finished JPEG pictures out of their
 * appsink. Snapshot creates, runs and tears down a one-picture pipeline within a single call,
 * while a JpegSource object keeps a live pipeline from Start until its destructor and hands
 * pictures out through Next. Both ways share the description builder and the sample reader, and
 * differ in the live flag and the time-out.
 */
#include "camsim/jpeg_source.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <mutex>

namespace tessarine::camsim {

namespace {

// A live pipeline is paced by the frame rate, and its sink drops the oldest of two waiting
// pictures, so a slow reader gets recent ones. The other form ends after one buffer. A rate of 0
// becomes 1.
std::string Description(const StreamMedia& m, bool live) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "videotestsrc is-live=%s pattern=%s %s ! video/x-raw,format=I420,width=%u,height=%u,"
                  "framerate=%u/1 ! jpegenc quality=%u ! appsink name=sink max-buffers=2 drop=%s sync=false",
                  live ? "true" : "false", m.pattern.c_str(), live ? "" : "num-buffers=1", m.width, m.height,
                  m.fps ? m.fps : 1, m.jpegQuality, live ? "true" : "false");
    return text;
}

// False on time-out or end of stream; out changes only once the buffer has been mapped.
bool TakeSample(GstElement* sink, std::string& out, GstClockTime timeout) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), timeout);
    if (!sample)
        return false;
    bool ok = false;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // Copied, because the mapped bytes are valid only until the unmap.
            out.assign(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
            ok = true;
        }
    }
    gst_sample_unref(sample);
    return ok;
}

}  // namespace

void EnsureGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string JpegSource::Snapshot(const StreamMedia& media) {
    EnsureGstreamer();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(Description(media, false).c_str(), &error);
    if (!pipeline) {
        if (error)
            g_error_free(error);
        return {};
    }
    // The parser can return a pipeline and still set an error.
    if (error)
        g_error_free(error);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    std::string jpeg;
    if (sink && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        TakeSample(sink, jpeg, 5 * GST_SECOND);
    }
    // An element must be back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (sink)
        gst_object_unref(sink);
    gst_object_unref(pipeline);
    return jpeg;
}

JpegSource::JpegSource(const StreamMedia& media) : media_(media) {}

JpegSource::~JpegSource() {
    if (pipeline_)
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (sink_)
        gst_object_unref(sink_);
    if (pipeline_)
        gst_object_unref(pipeline_);
}

bool JpegSource::Start() {
    EnsureGstreamer();
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(Description(media_, true).c_str(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline_)
        return false;
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    return sink_ && gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

bool JpegSource::Next(std::string& jpeg, unsigned timeoutMs) {
    return sink_ && TakeSample(sink_, jpeg, static_cast<GstClockTime>(timeoutMs) * GST_MSECOND);
}

}  // namespace tessarine::camsim
