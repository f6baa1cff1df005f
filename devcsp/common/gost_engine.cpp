#include "devcsp/common/gost_engine.h"

#include <openssl/err.h>

#include "devcsp/common/ossl_ptr.h"

namespace devcsp {
namespace {

// Holds the functional reference for the life of the process. It is built after OpenSSL has
// initialised (ENGINE_by_id does that), so its destructor runs before OpenSSL's own exit
// handler and the engine is finished while the library is still whole.
class GostEngine {
public:
    GostEngine() {
        EnginePtr structural(ENGINE_by_id("gost"));
        if (structural == nullptr || ENGINE_init(structural.get()) != 1) {
            ERR_clear_error();
            return;
        }
        if (ENGINE_set_default(structural.get(), ENGINE_METHOD_ALL) != 1) {
            ENGINE_finish(structural.get());
            ERR_clear_error();
            return;
        }
        engine_ = structural.release();
    }

    ~GostEngine() {
        if (engine_ != nullptr) {
            ENGINE_finish(engine_);
            ENGINE_free(engine_);
        }
    }

    GostEngine(const GostEngine&) = delete;
    GostEngine& operator=(const GostEngine&) = delete;

    ENGINE* get() const { return engine_; }

private:
    ENGINE* engine_ = nullptr;
};

}  // namespace

ENGINE* gostEngine() {
    static const GostEngine engine;
    return engine.get();
}

}  // namespace devcsp
