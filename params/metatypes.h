// Registration of the value types that cross from the worker thread to the window.
//
// Call once from the main thread before the worker starts: after it, "Parameters",
// "CaptureData", "NodeType" and their lists travel by value in queued signals.
#pragma once

void registerParamsMetaTypes();
