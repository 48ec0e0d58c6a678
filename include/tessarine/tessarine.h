#pragma once

// Everything a host needs.

#include "tessarine/audio_capture.h"
#include "tessarine/capability_query.h"
#include "tessarine/capability_result.h"
#include "tessarine/capture_driver.h"
#include "tessarine/capture_io.h"
#include "tessarine/exports.h"
#include "tessarine/host_codec_list.h"
#include "tessarine/host_frames.h"
#include "tessarine/host_log.h"
#include "tessarine/host_sinks.h"
#include "tessarine/open_parameters.h"
#include "tessarine/ptz.h"
#include "tessarine/stream_settings.h"
#include "tessarine/types.h"
#include "tessarine/version.h"
#include "tessarine/video_capture.h"
