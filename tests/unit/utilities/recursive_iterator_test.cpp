// The depth-first walk over a fake catalog registered for the server
// iterators: order, empty and emptied sub-collections, pop, loops.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tevra/collection_iterator.hpp>
#include <tevra/error_codes.h>
#include <tevra/exception.hpp>

namespace {

namespace fs = tevra::experimental::filesystem;

// Collections by path, each with its members in order ("name/" for a
// sub-collection). A collection may list differently on its next opening,
// to play one that was emptied after its parent listed it.
class fake_catalog : public fs::server::catalog_reader {
  public:
    std::map<std::string, std::vector<std::vector<std::string>>> listings;
    std::vector<std::string> opened;

    std::unique_ptr<fs::server::catalog_listing> open(RsComm&, const fs::path& collection,
                                                      fs::collection_options) override
    {
        opened.push_back(collection.string());
        auto found = listings.find(collection.string());
        if (found == listings.end()) {
            TEVRA_THROW(CAT_UNKNOWN_COLLECTION, "no collection " + collection.string());
        }
        std::vector<std::string> members = found->second.front();
        if (found->second.size() > 1) {
            found->second.erase(found->second.begin());
        }
        return std::make_unique<listing>(collection, std::move(members));
    }

  private:
    class listing : public fs::server::catalog_listing {
      public:
        listing(fs::path collection, std::vector<std::string> members)
            : collection_(std::move(collection)), members_(std::move(members))
        {
        }
        bool next(fs::collection_entry& entry) override
        {
            if (next_ >= members_.size()) {
                return false;
            }
            std::string name = members_[next_++];
            entry = fs::collection_entry{};
            entry.collection = !name.empty() && name.back() == '/';
            if (entry.collection) {
                name.pop_back();
            }
            // An absolute member names another collection outright (a link).
            entry.entry_path = name[0] == '/' ? fs::path(name) : collection_ / name;
            return true;
        }

      private:
        fs::path collection_;
        std::vector<std::string> members_;
        size_t next_ = 0;
    };
};

class recursive_walk : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = fs::server::set_catalog_reader(&catalog_); }
    void TearDown() override { fs::server::set_catalog_reader(previous_); }

    std::vector<std::string> walk(const std::string& top)
    {
        std::vector<std::string> seen;
        for (fs::server::recursive_collection_iterator it(conn_, top), end; it != end; ++it) {
            seen.push_back(it->path().string());
        }
        return seen;
    }

    fake_catalog catalog_;
    fs::server::catalog_reader* previous_ = nullptr;
    RsComm conn_{};
};

TEST_F(recursive_walk, depth_first_in_each_collections_order)
{
    catalog_.listings = {{"/z/a", {{"b", "c/"}}}, {"/z/a/c", {{"d"}}}, {"/z/x", {{"c/", "b"}}}, {"/z/x/c", {{"d"}}}};
    EXPECT_EQ((std::vector<std::string>{"/z/a/b", "/z/a/c", "/z/a/c/d"}), walk("/z/a"));
    // Each collection is read once: no separate look at whether it is empty.
    EXPECT_EQ((std::vector<std::string>{"/z/a", "/z/a/c"}), catalog_.opened);
    EXPECT_EQ((std::vector<std::string>{"/z/x/c", "/z/x/c/d", "/z/x/b"}), walk("/z/x"));
}

TEST_F(recursive_walk, empty_collections_are_visited_not_entered)
{
    catalog_.listings = {{"/z/e", {{}}}, {"/z/a", {{"empty/", "f"}}}, {"/z/a/empty", {{}}}};
    EXPECT_TRUE(walk("/z/e").empty());
    EXPECT_EQ((std::vector<std::string>{"/z/a/empty", "/z/a/f"}), walk("/z/a"));
    // A sub-collection emptied after its parent listed it: its end is never
    // dereferenced, and the walk goes on with the parent's next member.
    catalog_.listings = {{"/z/a", {{"gone/", "last/"}}}, {"/z/a/gone", {{}}}, {"/z/a/last", {{}}}};
    EXPECT_EQ((std::vector<std::string>{"/z/a/gone", "/z/a/last"}), walk("/z/a"));
}

TEST_F(recursive_walk, pop_leaves_a_level)
{
    catalog_.listings = {{"/z/a", {{"c/", "e"}}}, {"/z/a/c", {{"d1", "d2"}}}};
    fs::server::recursive_collection_iterator it(conn_, "/z/a");
    ++it; // into c: at d1
    ASSERT_EQ("/z/a/c/d1", it->path().string());
    EXPECT_EQ(1, it.depth());
    it.pop(); // the rest of c is left out; the walk goes on with e
    ASSERT_NE(fs::server::recursive_collection_iterator(), it);
    EXPECT_EQ("/z/a/e", it->path().string());
    it.pop(); // the outermost level: the end
    EXPECT_EQ(fs::server::recursive_collection_iterator(), it);
}

TEST_F(recursive_walk, a_collection_on_the_current_chain_is_not_entered_again)
{
    // c lists its own ancestor as a member: entering it would never end.
    catalog_.listings = {{"/z/a", {{"c/", "f"}}}, {"/z/a/c", {{"/z/a/", "g"}}}};
    EXPECT_EQ((std::vector<std::string>{"/z/a/c", "/z/a", "/z/a/c/g", "/z/a/f"}), walk("/z/a"));
}

TEST_F(recursive_walk, recursion_can_be_declined_for_one_entry)
{
    catalog_.listings = {{"/z/a", {{"c/", "f"}}}, {"/z/a/c", {{"d"}}}};
    std::vector<std::string> seen;
    for (fs::server::recursive_collection_iterator it(conn_, "/z/a"), end; it != end; ++it) {
        seen.push_back(it->path().string());
        if (it->is_collection()) {
            it.disable_recursion_pending();
        }
    }
    EXPECT_EQ((std::vector<std::string>{"/z/a/c", "/z/a/f"}), seen);
}

TEST_F(recursive_walk, failures_and_a_missing_reader_throw)
{
    catalog_.listings = {{"/z/a", {{"lost/"}}}};
    fs::server::recursive_collection_iterator it(conn_, "/z/a");
    EXPECT_THROW(++it, tevra::exception);
    EXPECT_TRUE(fs::server::is_empty(conn_, "/z/a") == false);
    fs::server::set_catalog_reader(nullptr);
    EXPECT_THROW(fs::server::collection_iterator(conn_, "/z/a"), tevra::exception);
}

} // namespace
