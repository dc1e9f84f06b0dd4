// A reply port for the method tests: every builder call with its type, and whether the
// reply was sent at all.
#pragma once

#include <string>
#include <vector>

#include "ubus/map_ubus.h"
#include "zqubus.h"

namespace zqtest {

class RecordingReply final : public zqubus::Reply, public zq::ubus::ReplyPort {
public:
    std::vector<std::string> ops;  // since the last init
    int inits = 0;
    int sends = 0;
    std::vector<std::vector<std::string>> sent;  // what each send carried

    zqubus::Reply &buf() override { return *this; }
    int send(zqubus::Context *, zqubus::Request *) override {
        ++sends;
        sent.push_back(ops);
        return 0;
    }
    void init() override {
        ++inits;
        ops.clear();
        json_.init();
    }
    void *open_table(const char *name) override {
        ops.push_back(std::string("table ") + nm(name) + " {");
        return json_.open_table(name);
    }
    void close_table(void *c) override {
        ops.push_back("}");
        json_.close_table(c);
    }
    void *open_array(const char *name) override {
        ops.push_back(std::string("array ") + nm(name) + " [");
        return json_.open_array(name);
    }
    void close_array(void *c) override {
        ops.push_back("]");
        json_.close_array(c);
    }
    int add_u32(const char *name, uint32_t v) override {
        ops.push_back(std::string("int32 ") + nm(name) + "=" + std::to_string(static_cast<int32_t>(v)));
        return json_.add_u32(name, v);
    }
    int add_u16(const char *name, uint16_t v) override {
        ops.push_back(std::string("int16 ") + nm(name) + "=" + std::to_string(v));
        return json_.add_u16(name, v);
    }
    int add_string(const char *name, const char *v) override {
        ops.push_back(std::string("string ") + nm(name) + "=" + (v ? v : "(null)"));
        return json_.add_string(name, v);
    }
    int add_bool(const char *name, bool v) override {
        ops.push_back(std::string("bool ") + nm(name) + "=" + (v ? "true" : "false"));
        return json_.add_bool(name, v);
    }
    bool add_json_from_string(const char *json) override {
        ops.push_back(std::string("json ") + (json ? json : "(null)"));
        return json_.add_json_from_string(json);
    }
    std::string json() const override { return json_.json(); }

private:
    static const char *nm(const char *n) { return n ? n : "(none)"; }
    zqubus::BlobBuf json_;
};

// Installs the recorder for one scope.
class ScopedReply {
public:
    explicit ScopedReply(RecordingReply &r) { zq::ubus::set_reply_port(&r); }
    ScopedReply(const ScopedReply &) = delete;
    ScopedReply &operator=(const ScopedReply &) = delete;
    ~ScopedReply() { zq::ubus::set_reply_port(nullptr); }
};

// What one call of a handler gave its caller.
struct Outcome {
    int status = -1;
    bool replied = false;
    std::vector<std::string> reply;
    std::string json;  // the reply as its caller reads it
};

inline Outcome call_handler(zqubus::Handler h, const char *method, const char *json) {
    RecordingReply rec;
    ScopedReply scope(rec);
    zqubus::Message msg(json);
    zqubus::Request req{1};
    Outcome o;
    o.status = h(nullptr, &zq::ubus::map_object(), &req, method, msg.get());
    o.replied = rec.sends > 0;
    if (o.replied) o.reply = rec.sent.back();
    if (o.replied) o.json = rec.json();
    return o;
}

}  // namespace zqtest
