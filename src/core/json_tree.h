// Owning handle of a json-c tree: released with json_object_put.
#pragma once

#include <memory>

#include <json-c/json.h>

namespace zq {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using JsonTree = std::unique_ptr<json_object, JsonPut>;

}  // namespace zq
