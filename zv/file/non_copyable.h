#pragma once

namespace zv {

// The empty base of every class that owns a resource: no copies, no assignment.
class non_copyable {
public:
    non_copyable() = default;
    non_copyable(const non_copyable&) = delete;
    non_copyable& operator=(const non_copyable&) = delete;

protected:
    ~non_copyable() = default;
};

}  // namespace zv
