// The event-loop contract against the poll loop and the virtual clock (the Qt
// loop runs it in tests/qt).
#include "platform/PollEventLoop.h"
#include "support/EventLoopContract.h"
#include "support/VirtualLoop.h"

namespace dd::test {

INSTANTIATE_TYPED_TEST_SUITE_P(Poll, EventLoopContract, ::testing::Types<PollEventLoop>);
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, RealEventLoopContract, ::testing::Types<PollEventLoop>);
INSTANTIATE_TYPED_TEST_SUITE_P(Virtual, EventLoopContract, ::testing::Types<VirtualLoop>);

}  // namespace dd::test
