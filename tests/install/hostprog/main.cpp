// Constructs OrvexaService, registers it and serves it, as a platform host process does,
// using only the installed public headers and libraries.

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <stdio.h>
#include <utils/String16.h>

#include "IOrvexaService.h"
#include "OrvexaService.h"
#include "SceneKnowledgeProvider.h"

using namespace android;

int main() {
    sp<OrvexaService> service = new OrvexaService();
    if (defaultServiceManager()->addService(String16(kOrvexaServiceName), service) != NO_ERROR) {
        fprintf(stderr, "hostprog: cannot register %s\n", kOrvexaServiceName);
        return 1;
    }
    // The entry point of reporting components, too, links from the installed library.
    SceneKnowledgeProvider_notifyChange(0, 1, 0);
    printf("registered\n");
    fflush(stdout);
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
