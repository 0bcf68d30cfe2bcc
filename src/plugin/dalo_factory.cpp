#include "plugin/dalo_factory.h"

namespace dalo {

daloFactoryBase* factory_chain_head = nullptr;

daloFactoryBase::daloFactoryBase() noexcept : next(factory_chain_head) {
    factory_chain_head = this;
}

daloFactoryBase::~daloFactoryBase() {
    if (factory_chain_head == this) {
        factory_chain_head = next;
        return;
    }
    for (daloFactoryBase* node = factory_chain_head; node != nullptr; node = node->next) {
        if (node->next == this) {
            node->next = next;
            return;
        }
    }
}

} // namespace dalo
