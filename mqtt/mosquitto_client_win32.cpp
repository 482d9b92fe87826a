/*
 * Creates the client by mosquitto_new alone; the caller frees it with mosquitto_destroy.
 */
#include <mosquitto.h>

#include "mqtt/mosquitto_client.h"

mosquitto* NewMosquittoClient(const char* id, bool cleanSession, void* userdata) {
    return mosquitto_new(id, cleanSession, userdata);
}
