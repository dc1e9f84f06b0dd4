// Inside the bus library: a blobmsg container as a json-c value.
#pragma once

#include <json-c/json.h>

#include "libubox/blobmsg.h"

namespace zqubus {

// A buffer's head or a table attribute as an object, an array attribute as an array;
// a new reference (null only when memory ran out).
json_object *json_of(const blob_attr *container);

}  // namespace zqubus
