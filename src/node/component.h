#pragma once

#include <memory>

namespace node {

/// A deleter that is chosen where the object is handed over, so that its holder need not know the complete type.
template <typename T>
class CapturedDelete
{
public:
    CapturedDelete() = default;

    template <typename Derived>
    CapturedDelete(std::default_delete<Derived>) : m_delete{[](T* object) { delete static_cast<Derived*>(object); }}
    {}

    void operator()(T* object) const { m_delete(object); }

private:
    void (*m_delete)(T*){nullptr};
};

/// Sole ownership of a part of the node that may be only forward-declared. Fill it by assigning a `std::unique_ptr`,
/// never from a raw pointer.
template <typename T>
using Component = std::unique_ptr<T, CapturedDelete<T>>;

} // namespace node
