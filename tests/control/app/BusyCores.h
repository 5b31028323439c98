#pragma once
// Two cores kept busy beside a test, as two other suites or a build running beside it keep
// them: two threads spin from the fixture's SetUp to its TearDown. The stops that must win on
// a busy computer are checked this way, their bounds unchanged.
#include <atomic>
#include <thread>
#include <vector>

namespace rastor::testing {

class BusyCores {
public:
    ~BusyCores() { Stop(); }
    void Start(int cores = 2)
    {
        if (!threads_.empty())
            return;   // already spinning
        spin_ = true;
        for (int i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                // Pure computation, no sleep: the core is taken as long as the scheduler lets it.
                unsigned long long x = 1;
                while (spin_.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
                sink_.fetch_add(x, std::memory_order_relaxed);
            });
    }
    void Stop()
    {
        spin_ = false;
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    std::atomic<bool> spin_{false};
    std::atomic<unsigned long long> sink_{0};
    std::vector<std::thread> threads_;
};

// `Fixture` run beside two busy cores: they spin before its own SetUp and until after its
// TearDown.
template <class Fixture>
class BesideTwoBusyCores : public Fixture {
protected:
    void SetUp() override
    {
        busy_.Start(2);
        Fixture::SetUp();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        busy_.Stop();
    }

private:
    BusyCores busy_;
};

}  // namespace rastor::testing
