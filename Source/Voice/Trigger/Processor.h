// How the HMM/SVM decoder's objects hand events to one another: a publisher calls each registered observer in turn,
// synchronously, with a pointer to an event that lives only during the call. Publishers hold five observer slots;
// nothing allocates, and every object sits in the decoder's memory.
#pragma once

#include <cstdint>

namespace velto {

// Receives events of type T.
template <class T> class ProcessorObserver {
public:
    virtual void processPayload(const T *event) { processPayloadImpl(event); }
    virtual void flush() { flushImpl(); }
    virtual void processPayloadImpl(const T *event) = 0;
    virtual void flushImpl() {}

protected:
    ~ProcessorObserver() = default;
};

// Sends events of type T to up to five observers, in the order they registered.
template <class T> class ProcessorPublisher {
public:
    static constexpr int32_t kMaxObservers = 5;

    // Appends the observer; a registration beyond the five slots is ignored.
    virtual void registerObserver(ProcessorObserver<T> *observer)
    {
        if (observerCount_ < kMaxObservers)
            observers_[observerCount_++] = observer;
    }
    virtual void clearObservers() { observerCount_ = 0; }

    int32_t observerCount() const { return observerCount_; }

protected:
    ~ProcessorPublisher() = default;

    void publish(const T *event)
    {
        for (int32_t k = 0; k < observerCount_; ++k)
            observers_[k]->processPayload(event);
    }
    void flushObservers()
    {
        for (int32_t k = 0; k < observerCount_; ++k)
            observers_[k]->flush();
    }

private:
    ProcessorObserver<T> *observers_[kMaxObservers] = {};
    int32_t observerCount_ = 0;
};

// Takes events of type In and publishes events of type Out; its flush does its own work first, so the observers
// see its last events before their own flush.
template <class In, class Out> class Processor : public ProcessorObserver<In>, public ProcessorPublisher<Out> {
public:
    void flush() override
    {
        this->flushImpl();
        this->flushObservers();
    }

protected:
    ~Processor() = default;
};

} // namespace velto
