// Handlers of the caption of one image: read it, pin the user's own text, describe it again.
#pragma once

#include "controller/front_hooks.h"
#include "http/http.h"

namespace tolv::controller {

// GET /api/image/caption?src=: the stored caption record of the image (cached false when
// none); 400 for an empty src or an image that cannot be read.
http::HandlerFunc GetImageCaption(const FrontHooks* hooks);
// POST /api/image/caption {src, caption}: pins the caption and schedules the documents that
// show the image; {message, reindexed}.
http::HandlerFunc SaveImageCaption(const FrontHooks* hooks);
// POST /api/image/reocr {src}: drops the caption and waits (60 s at most) for a new one;
// {caption, reindexed}, 500 when the description fails.
http::HandlerFunc ReOCRImage(const FrontHooks* hooks);

}  // namespace tolv::controller
