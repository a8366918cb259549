#pragma once

/// `first` with copies of the elements of `second` appended.
template <typename Vector>
Vector Cat(Vector first, const Vector& second)
{
    first.reserve(first.size() + second.size());
    for (const auto& element : second) {
        first.push_back(element);
    }
    return first;
}
