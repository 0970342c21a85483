// The depth-first walk behind both recursive collection iterators: a stack of
// per-collection iterators, the innermost on top.
#ifndef TEVRA_FILESYSTEM_RECURSIVE_WALK_HPP
#define TEVRA_FILESYSTEM_RECURSIVE_WALK_HPP

#include <vector>

#include <tevra/collection_iterator.hpp>
#include <tevra/log.h>

namespace tevra::experimental::filesystem {

template <typename Connection, typename Level>
class recursive_walk {
  public:
    recursive_walk(Connection& conn, collection_options options) : conn_(&conn), options_(options) {}

    // Opens the first level; false when the collection has no members.
    bool start(const path& collection)
    {
        Level first(*conn_, collection, options_);
        if (first == Level()) {
            return false;
        }
        stack_.push_back(std::move(first));
        return true;
    }

    // Moves to the next entry; false at the end of the walk.
    bool increment()
    {
        Level& top = stack_.back();
        if (recursion_pending_ && top->is_collection()) {
            const path sub = top->path();
            if (on_chain(sub)) {
                grixLog(LOG_NOTICE, "recursive_collection_iterator: %s is already being walked; not entered again",
                        sub.c_str());
            }
            else {
                ++top;
                if (top == Level()) {
                    stack_.pop_back();
                }
                recursion_pending_ = true;
                // A sub-collection emptied since it was listed yields nothing:
                // its level is never pushed, so its end is never dereferenced.
                Level inner(*conn_, sub, options_);
                if (inner != Level()) {
                    stack_.push_back(std::move(inner));
                    return true;
                }
                return !stack_.empty();
            }
        }
        recursion_pending_ = true;
        ++top;
        if (top == Level()) {
            stack_.pop_back();
        }
        return !stack_.empty();
    }

    // Abandons the current level; false when it was the outermost.
    bool pop()
    {
        stack_.pop_back();
        recursion_pending_ = true;
        return !stack_.empty();
    }

    void disable_recursion_pending() { recursion_pending_ = false; }
    int depth() const { return static_cast<int>(stack_.size()) - 1; }
    const collection_entry& current() const { return *stack_.back(); }

  private:
    bool on_chain(const path& collection) const
    {
        for (const Level& level : stack_) {
            if (level.collection_path() == collection) {
                return true;
            }
        }
        return false;
    }

    Connection* conn_;
    collection_options options_;
    std::vector<Level> stack_;
    bool recursion_pending_ = true;
};

} // namespace tevra::experimental::filesystem

#endif
