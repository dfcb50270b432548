// Unit tests of ovstd::ov_ptr: who deletes what, and when.
#include "foundation/ov_ptr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the name of every instance destroyed, in order.
std::vector<std::string> g_destroyed;

// Each instance writes its own name into g_destroyed when it dies, so a test can compare which
// objects went and in what order, not just how many. The default name lets new Tracked[3] build
// its elements without arguments.
struct Tracked {
    explicit Tracked(std::string name = "element") : name(std::move(name)) {}
    // Virtual, so that deleting a Derived through a Tracked pointer runs the derived destructor
    // first and then this body.
    virtual ~Tracked() { g_destroyed.push_back(name); }
    std::string name;
};

// extra points at a string owned by the test. That string must outlive the object, because the
// destructor writes through the pointer.
struct Derived : Tracked {
    explicit Derived(std::string name, std::string* extra)
        : Tracked(std::move(name)), extra(extra) {}
    ~Derived() override { *extra = "derived part destroyed"; }
    std::string* extra;
};

class OvPtrTest : public ::testing::Test {
protected:
    // The log is a global shared by the tests in this process. Names left by an earlier test would
    // break the exact comparisons.
    void SetUp() override { g_destroyed.clear(); }
};

TEST_F(OvPtrTest, MoveAssignmentTakesTheObjectAndDeletesTheOldOne) {
    ovstd::ov_ptr<Tracked> target(new Tracked("old"));
    ovstd::ov_ptr<Tracked> source(new Tracked("new"));
    // The address is taken before the move, as source gives null afterwards.
    Tracked* const moved = source.get();
    target = std::move(source);
    EXPECT_EQ(target.get(), moved);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"old"});

    // from an empty pointer: the target's object goes, the target is empty
    ovstd::ov_ptr<Tracked> empty;
    target = std::move(empty);
    EXPECT_EQ(target.get(), nullptr);
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"old", "new"}));
}

TEST_F(OvPtrTest, SelfMoveAssignmentKeepsTheObject) {
    ovstd::ov_ptr<Tracked> pointer(new Tracked("self"));
    Tracked* const held = pointer.get();
    // A second name for the same pointer makes this a self-move without writing pointer =
    // std::move(pointer), which compilers may warn about.
    ovstd::ov_ptr<Tracked>& alias = pointer;
    pointer = std::move(alias);
    EXPECT_EQ(pointer.get(), held);
    // also through the base, whose operator= does the work
    ovstd::_ov_ptr_base<Tracked, std::unique_ptr<Tracked>>& base = pointer;
    ovstd::_ov_ptr_base<Tracked, std::unique_ptr<Tracked>>& baseAlias = pointer;
    base = std::move(baseAlias);
    EXPECT_EQ(pointer.get(), held);
    EXPECT_EQ(pointer->name, "self");  // a deleted object would fail here under ASan
    EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(OvPtrTest, SwapDeletesNothing) {
    ovstd::ov_ptr<Tracked> left(new Tracked("left"));
    ovstd::ov_ptr<Tracked> right(new Tracked("right"));
    left.swap(right);
    EXPECT_EQ(left->name, "right");
    EXPECT_EQ((*right).name, "left");
    EXPECT_TRUE(g_destroyed.empty());
}

TEST_F(OvPtrTest, ResetAndDestructionDeleteOnlyWhatIsHeld) {
    {
        ovstd::ov_ptr<Tracked> empty;
        // Converts to the raw pointer, which is null here and so counts as false.
        EXPECT_FALSE(static_cast<Tracked*>(empty));
    }
    EXPECT_TRUE(g_destroyed.empty());
    {
        ovstd::ov_ptr<Tracked> pointer(new Tracked("first"));
        pointer.reset(new Tracked("second"));
        // Checked inside the scope, so the deletion of "first" is tied to reset; "second" joins
        // the log at the closing brace.
        EXPECT_EQ(g_destroyed, std::vector<std::string>{"first"});
        EXPECT_EQ(static_cast<Tracked*>(pointer), pointer.get());
    }
    EXPECT_EQ(g_destroyed, (std::vector<std::string>{"first", "second"}));
}

TEST_F(OvPtrTest, DeletesThroughTheVirtualDestructor) {
    std::string extra;
    { ovstd::ov_ptr<Tracked> pointer(new Derived("derived", &extra)); }
    // The string shows that ~Derived ran, the log that the base part followed.
    EXPECT_EQ(extra, "derived part destroyed");
    EXPECT_EQ(g_destroyed, std::vector<std::string>{"derived"});
}

// With a plain delete only one element would be destroyed (and ASan reports
// the mismatch).
TEST_F(OvPtrTest, ArrayFormDeletesEveryElementAndIndexesDirectly) {
    { ovstd::ov_ptr<Tracked[]> array(new Tracked[3]); }
    EXPECT_EQ(g_destroyed.size(), 3u);

    // Plain bytes leave no trace in g_destroyed, so this half checks indexing and moving of the
    // array form instead.
    ovstd::ov_ptr<unsigned char[]> bytes(new unsigned char[4]{0x40, 0x42, 0x44, 0x43});
    EXPECT_EQ(bytes[0], 0x40);
    EXPECT_EQ(bytes[3], 0x43);
    bytes[1] = 0x7F;
    EXPECT_EQ(bytes.get()[1], 0x7F);

    ovstd::ov_ptr<unsigned char[]> other;
    other = std::move(bytes);
    EXPECT_EQ(other[1], 0x7F);
    EXPECT_EQ(bytes.get(), nullptr);
}

}  // namespace
