// The observer and publisher framework of the HMM/SVM decoder: delivery in registration order, duplicates, the five
// slots, clearing, and the order of a flush through a chain of processors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Voice/Trigger/Processor.h"

namespace processor_test {

using velto::Processor;
using velto::ProcessorObserver;

// Writes every event and flush it sees into a shared log, under its name.
class Recorder final : public ProcessorObserver<int> {
public:
    Recorder(std::string name, std::vector<std::string> *log) : name_(std::move(name)), log_(log) {}
    void processPayloadImpl(const int *event) override { log_->push_back(name_ + " got " + std::to_string(*event)); }
    void flushImpl() override { log_->push_back(name_ + " flush"); }

private:
    std::string name_;
    std::vector<std::string> *log_;
};

// Publishes ten times each event it takes; its own flush publishes one last event, 0.
class Multiplier final : public Processor<int, int> {
public:
    Multiplier(std::string name, std::vector<std::string> *log) : name_(std::move(name)), log_(log) {}
    void processPayloadImpl(const int *event) override
    {
        const int out = *event * 10;
        publish(&out);
    }
    void flushImpl() override
    {
        log_->push_back(name_ + " flush");
        const int last = 0;
        publish(&last);
    }

private:
    std::string name_;
    std::vector<std::string> *log_;
};

TEST(ProcessorFramework, EventsReachTheRegisteredObserversInOrder)
{
    struct Case {
        const char *what;
        std::vector<int> registrations; // recorder indices, in order; -1 clears the observers
        std::vector<std::string> log;
        int count;
    };
    const Case cases[] = {
        {"no observer: nothing is published", {}, {}, 0},
        {"registration order", {1, 0}, {"B got 30", "A got 30"}, 2},
        {"a duplicate registration delivers twice", {0, 1, 0}, {"A got 30", "B got 30", "A got 30"}, 3},
        {"a sixth registration is ignored",
         {0, 1, 2, 3, 4, 5},
         {"A got 30", "B got 30", "C got 30", "D got 30", "E got 30"},
         5},
        {"cleared observers get nothing; later registrations reuse the slots",
         {0, 1, 2, 3, 4, -1, 5, 2},
         {"F got 30", "C got 30"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        std::vector<Recorder> recorders;
        for (const char *name : {"A", "B", "C", "D", "E", "F"})
            recorders.emplace_back(name, &log);
        Multiplier publisher("P", &log);
        for (int r : c.registrations) {
            if (r < 0)
                publisher.clearObservers();
            else
                publisher.registerObserver(&recorders[static_cast<size_t>(r)]);
        }
        const int event = 3;
        publisher.processPayload(&event);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(publisher.observerCount(), c.count);
    }
}

TEST(ProcessorFramework, AFlushDoesItsOwnWorkBeforeItsObserversFlush)
{
    std::vector<std::string> log;
    Multiplier first("P", &log), second("Q", &log);
    Recorder a("A", &log), b("B", &log);
    first.registerObserver(&second);
    first.registerObserver(&a);
    second.registerObserver(&b);

    first.flush();
    const std::vector<std::string> expected = {
        "P flush", // P's own work publishes its last event, 0 ...
        "B got 0", // ... which Q passes on as 0
        "A got 0",
        "Q flush", // then P's observers flush in order: Q does its own work, then its observers flush
        "B got 0", "B flush",
        "A flush",
    };
    EXPECT_EQ(log, expected);

    log.clear();
    Recorder lone("L", &log);
    lone.flush();
    EXPECT_EQ(log, std::vector<std::string>{"L flush"}) << "an observer's flush runs its flush work";
}

} // namespace processor_test
