// The frame-pacing service's library (libqmoservice).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int qmoServiceResume(void);
int qmoServicePause(void);
int qmoServiceOptimize(void);

#ifdef __cplusplus
}
#endif
