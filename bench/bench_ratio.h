// A console reporter that, after the usual lines, prints one row per operation and size: our
// time, the reference's time and their ratio. Benchmarks are named "<op>/<who>/<size>"; with
// repetitions the medians are compared, otherwise the single runs. Times are processor time, the
// steadier figure on a busy machine; the last column is the ratio of wall-clock times.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter(std::string ours, std::string reference) : ours_(std::move(ours)), references_{std::move(reference)}
    {
    }
    // Each operation against the first of these references it has.
    ratio_reporter(std::string ours, std::vector<std::string> references)
        : ours_(std::move(ours)), references_(std::move(references))
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && r.run_type != Run::RT_Iteration)
                continue;
            std::string name = r.run_name.str();
            // Single runs count only until a median of the same name arrives.
            if (!median && medians_.count(name))
                continue;
            if (median)
                medians_[name] = true;
            wall_[name] = r.GetAdjustedRealTime();
            times_[name] = r.GetAdjustedCPUTime();
            units_[name] = benchmark::GetTimeUnitString(r.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::string header;
        for (const std::string &r : references_)
            header += (header.empty() ? "" : "|") + r;
        std::printf("\n%-34s %12s %12s %7s %7s\n", "operation/size", ours_.c_str(), header.c_str(), "ratio", "wall");
        for (const auto &[name, t] : times_) {
            size_t a = name.find('/' + ours_ + '/');
            if (a == std::string::npos)
                continue;
            std::string op = name.substr(0, a), size = name.substr(a + ours_.size() + 2);
            auto ref = times_.end();
            for (const std::string &r : references_)
                if ((ref = times_.find(op + '/' + r + '/' + size)) != times_.end())
                    break;
            std::string label = op + '/' + size;
            if (ref == times_.end())
                std::printf("%-34s %10.2f%-2s %12s %7s\n", label.c_str(), t, units_[name].c_str(), "-", "-");
            else
                std::printf("%-34s %10.2f%-2s %10.2f%-2s %7.2f %7.2f\n", label.c_str(), t, units_[name].c_str(),
                            ref->second, units_[ref->first].c_str(), t / ref->second, wall_[name] / wall_[ref->first]);
        }
    }

private:
    std::string ours_;
    std::vector<std::string> references_;
    std::map<std::string, double> times_, wall_;
    std::map<std::string, std::string> units_;
    std::map<std::string, bool> medians_;
};
