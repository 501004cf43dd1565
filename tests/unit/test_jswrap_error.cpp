// Error classes: the instance's children and their order, its prototype chain through the class
// objects in the root (every class's prototype leading to Error.prototype), toString read at call
// time, the getters, and the JSON form.
#include <gtest/gtest.h>

#include <string>

#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_error.h"
#include "jswrap_json.h"
#include "exec_fixture.h"
#include "pool_check.h"

namespace {

class Errors : public PoolTest {
protected:
  void SetUp() override {
    PoolTest::SetUp();
    jspInit();
  }
  void TearDown() override {
    jspKill();
    PoolTest::TearDown();
  }
};

// The instance's keys in order, "__proto__,msg,type".
std::string keys(JsVar *obj) {
  std::string s;
  for (JsvObjectIter it(obj); it.has(); it.next()) {
    JsvLocked key(it.key());
    s += (s.empty() ? "" : ",") + textOf(JsvLocked(jsvCopyNameOnly(key.get(), false, false)).get());
  }
  return s;
}

[[nodiscard]] JsVar *prototypeOf(const char *className) {
  JsvLocked cls(jsvObjectGetChild(execInfo.root, className, 0));
  return jsvObjectGetChild(cls.get(), "prototype", 0);
}

TEST_F(Errors, InstancesHoldMsgAndType) {
  struct Case {
    JsVar *(*make)(JsVar *);
    JsVar *message;
    const char *keys, *text, *json;
  };
  const Case cases[] = {
      {jswrap_error_constructor, nullptr, "__proto__,type", "Error", "{\"type\":\"Error\"}"},
      {jswrap_error_constructor, jsvNewFromString("x"), "__proto__,msg,type", "Error: x",
       "{\"msg\":\"x\",\"type\":\"Error\"}"},
      {jswrap_error_constructor, jsvNewWithFlags(JSV_NULL), "__proto__,msg,type", "Error: null",
       "{\"msg\":\"null\",\"type\":\"Error\"}"},
      {jswrap_typeerror_constructor, jsvNewFromString("bad"), "__proto__,msg,type",
       "TypeError: bad", "{\"msg\":\"bad\",\"type\":\"TypeError\"}"},
      {jswrap_syntaxerror_constructor, jsvNewFromInteger(5), "__proto__,msg,type", "SyntaxError: 5",
       "{\"msg\":\"5\",\"type\":\"SyntaxError\"}"},
      {jswrap_internalerror_constructor, nullptr, "__proto__,type", "InternalError",
       "{\"type\":\"InternalError\"}"},
      {jswrap_referenceerror_constructor, jsvNewFromString("\"q\" is not defined"),
       "__proto__,msg,type", "ReferenceError: \"q\" is not defined",
       "{\"msg\":\"\\\"q\\\" is not defined\",\"type\":\"ReferenceError\"}"},
  };
  for (const Case &c : cases) {
    JsvLocked e(c.make(c.message));
    ASSERT_TRUE(jsvIsObject(e.get()));
    EXPECT_EQ(keys(e.get()), c.keys);
    JsvLocked text(jswrap_error_toString(e.get()));
    EXPECT_EQ(textOf(text.get()), c.text);
    JsvLocked json(jswrap_json_stringify(e.get()));
    EXPECT_EQ(textOf(json.get()), c.json);
    jsvUnLock(c.message);
  }
}

TEST_F(Errors, PrototypesLeadToErrorPrototype) {
  JsvLocked e(jswrap_typeerror_constructor(nullptr));
  JsvLocked proto(jsvObjectGetChild(e.get(), "__proto__", 0));
  JsvLocked typeProto(prototypeOf("TypeError"));
  ASSERT_TRUE(jsvIsObject(typeProto.get()));
  EXPECT_EQ(proto.get(), typeProto.get());
  JsvLocked ctor(jsvObjectGetChild(typeProto.get(), "constructor", 0));
  EXPECT_TRUE(jsvIsNativeFunction(ctor.get()));
  JsvLocked base(jsvObjectGetChild(typeProto.get(), "__proto__", 0));
  JsvLocked errorProto(prototypeOf("Error"));
  EXPECT_EQ(base.get(), errorProto.get());
  // Error.prototype itself is not re-linked, and a second instance shares the prototype.
  JsvLocked top(jsvObjectGetChild(errorProto.get(), "__proto__", 0));
  EXPECT_FALSE(top);
  JsvLocked again(jswrap_typeerror_constructor(nullptr));
  JsvLocked againProto(jsvObjectGetChild(again.get(), "__proto__", 0));
  EXPECT_EQ(againProto.get(), typeProto.get());
}

TEST_F(Errors, ToStringReadsThePropertiesWhenCalled) {
  JsvLocked msg(jsvNewFromString("first"));
  JsvLocked e(jswrap_error_constructor(msg.get()));
  jsvObjectSetChildAndUnLock(e.get(), "msg", jsvNewFromString("second"));
  jsvObjectSetChildAndUnLock(e.get(), "type", jsvNewFromString("Custom"));
  JsvLocked text(jswrap_error_toString(e.get()));
  EXPECT_EQ(textOf(text.get()), "Custom: second");

  JsvLocked plain(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked plainText(jswrap_error_toString(plain.get()));
  EXPECT_EQ(textOf(plainText.get()), "Error");
  jsvObjectSetChildAndUnLock(plain.get(), "msg", jsvNewFromString("m"));
  JsvLocked withMsg(jswrap_error_toString(plain.get()));
  EXPECT_EQ(textOf(withMsg.get()), "Error: m");
  JsvLocked number(jsvNewFromInteger(3));
  JsvLocked ofNumber(jswrap_error_toString(number.get()));
  EXPECT_EQ(textOf(ofNumber.get()), "Error");
}

TEST_F(Errors, MessageAndNameGetters) {
  JsvLocked msg(jsvNewFromString("bad"));
  JsvLocked e(jswrap_typeerror_constructor(msg.get()));
  JsvLocked message(jswrap_error_message(e.get())), name(jswrap_error_name(e.get()));
  EXPECT_EQ(textOf(message.get()), "bad");
  EXPECT_EQ(textOf(name.get()), "TypeError");
  JsvLocked bare(jswrap_error_constructor(nullptr));
  JsvLocked noMessage(jswrap_error_message(bare.get()));
  EXPECT_TRUE(jsvIsString(noMessage.get()) && textOf(noMessage.get()).empty());
  JsvLocked plain(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked plainName(jswrap_error_name(plain.get()));
  EXPECT_EQ(textOf(plainName.get()), "Error");
}

} // namespace
