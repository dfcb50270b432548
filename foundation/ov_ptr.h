// ovstd::ov_ptr, the single-owner pointer every heap object of the control
// layer and every registry entry is held in.
#pragma once

#include <memory>

namespace ovstd {

template <class T, class Owner>
class _ov_ptr_base {
public:
    explicit _ov_ptr_base(T* pointer = nullptr) : m_owner(pointer) {}
    _ov_ptr_base(const _ov_ptr_base&) = delete;

    virtual Owner& owner() { return m_owner; }

    // Takes the other's object and deletes the one held before; assigning a
    // pointer to itself keeps its object.
    virtual _ov_ptr_base& operator=(_ov_ptr_base&& other) {
        if (&other != this) {
            swap(other);
            other.reset();
        }
        return *this;
    }

    virtual ~_ov_ptr_base() = default;

    virtual T* get() const { return m_owner.get(); }
    virtual operator T*() const { return get(); }
    virtual T& operator*() const { return *get(); }
    virtual T* operator->() const { return get(); }

    virtual void reset(T* pointer = nullptr) { owner().reset(pointer); }
    virtual void swap(_ov_ptr_base& other) { owner().swap(other.owner()); }

private:
    Owner m_owner;
};

template <class T>
class ov_ptr : public _ov_ptr_base<T, std::unique_ptr<T>> {
    using Base = _ov_ptr_base<T, std::unique_ptr<T>>;

public:
    explicit ov_ptr(T* pointer = nullptr) : Base(pointer) {}
    ov_ptr(const ov_ptr&) = delete;

    virtual ov_ptr& operator=(ov_ptr&& other) {
        Base::operator=(std::move(other));
        return *this;
    }
};

template <class T>
class ov_ptr<T[]> : public _ov_ptr_base<T, std::unique_ptr<T[]>> {
    using Base = _ov_ptr_base<T, std::unique_ptr<T[]>>;

public:
    explicit ov_ptr(T* array = nullptr) : Base(array) {}
    ov_ptr(const ov_ptr&) = delete;

    virtual ov_ptr& operator=(ov_ptr&& other) {
        Base::operator=(std::move(other));
        return *this;
    }

    // No bounds test: the caller knows the array's size.
    virtual T& operator[](int index) const { return this->get()[index]; }
};

}  // namespace ovstd
