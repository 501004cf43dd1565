// Error classes: the instance's children and their order, its prototype chain through the class
// objects in the root (every class's prototype leading to Error.prototype), toString read at call
// time, and name and message as the prototypes give them.
#include <gtest/gtest.h>

#include <string>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jswrap_error.h"
#include "pool_check.h"

namespace {

// Runs each test with an interpreter over the pool. jspInit comes after the base SetUp and jspKill
// before the base TearDown, because the interpreter's variables live in that pool. The tests call
// the native constructors directly, without running any script.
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

// The instance's keys in order, "__proto__,message".
std::string keys(JsVar *obj) {
  std::string s;
  for (JsvObjectIter it(obj); it.has(); it.next()) {
    JsvLocked key(it.key());
    // The name copy is a temporary that holds its lock until the end of this statement, by which
    // time textOf has copied the characters into s. The first key gets no comma because s is still
    // empty.
    s += (s.empty() ? "" : ",") + textOf(JsvLocked(jsvCopyNameOnly(key.get(), false, false)).get());
  }
  return s;
}

// Returns a locked value that the caller must release, or null while the class is not yet in the
// root. The lookup creates nothing, so asking for a prototype does not bring its class into being.
[[nodiscard]] JsVar *prototypeOf(const char *className) {
  JsvLocked cls(jsvObjectGetChild(execInfo.root, className, 0));
  return jsvObjectGetChild(cls.get(), "prototype", 0);
}

// Looks the field up through the prototype chain, where jsvObjectGetChild sees only an object's
// own children.
std::string nameOf(JsVar *v) {
  JsvLocked name(jspGetNamedField(v, "name", false));
  return textOf(name.get());
}

TEST_F(Errors, InstancesHoldTheirMessage) {
  // message is locked by the table and released at the end of each loop pass; nullptr stands for a
  // call without an argument.
  struct Case {
    JsVar *(*make)(JsVar *);
    JsVar *message;
    const char *keys, *text;
  };
  // A missing argument leaves out the message key, while a JavaScript null is kept and prints as
  // "null". An empty string keeps the key, yet the text is just "EvalError" with no colon.
  const Case cases[] = {
      {jswrap_error_constructor, nullptr, "__proto__", "Error"},
      {jswrap_error_constructor, jsvNewFromString("x"), "__proto__,message", "Error: x"},
      {jswrap_error_constructor, jsvNewWithFlags(JSV_NULL), "__proto__,message", "Error: null"},
      {jswrap_typeerror_constructor, jsvNewFromString("bad"), "__proto__,message",
       "TypeError: bad"},
      {jswrap_syntaxerror_constructor, jsvNewFromInteger(5), "__proto__,message", "SyntaxError: 5"},
      {jswrap_internalerror_constructor, nullptr, "__proto__", "InternalError"},
      {jswrap_rangeerror_constructor, jsvNewFromString("r"), "__proto__,message", "RangeError: r"},
      {jswrap_urierror_constructor, nullptr, "__proto__", "URIError"},
      {jswrap_evalerror_constructor, jsvNewFromString(""), "__proto__,message", "EvalError"},
      {jswrap_referenceerror_constructor, jsvNewFromString("\"q\" is not defined"),
       "__proto__,message", "ReferenceError: \"q\" is not defined"},
  };
  for (const Case &c : cases) {
    JsvLocked e(c.make(c.message));
    ASSERT_TRUE(jsvIsObject(e.get()));
    EXPECT_EQ(keys(e.get()), c.keys);
    JsvLocked text(jswrap_error_toString(e.get()));
    EXPECT_EQ(textOf(text.get()), c.text);
    jsvUnLock(c.message);
  }
}

TEST_F(Errors, PrototypesLeadToErrorPrototype) {
  // Linked as soon as the prototype exists, before any instance.
  JsvLocked rangeProto(prototypeOf("RangeError"));
  // This must come before anything uses RangeError, since first use puts a class in the root.
  EXPECT_FALSE(rangeProto) << "no class is in the root before it is used";
  JsvLocked e(jswrap_typeerror_constructor(nullptr));
  JsvLocked proto(jsvObjectGetChild(e.get(), "__proto__", 0));
  JsvLocked typeProto(prototypeOf("TypeError"));
  ASSERT_TRUE(jsvIsObject(typeProto.get()));
  // Compares addresses: the instance must link to the very cell held by the class, not to an equal
  // copy.
  EXPECT_EQ(proto.get(), typeProto.get());
  JsvLocked ctor(jsvObjectGetChild(typeProto.get(), "constructor", 0));
  EXPECT_TRUE(jsvIsNativeFunction(ctor.get()));
  JsvLocked base(jsvObjectGetChild(typeProto.get(), "__proto__", 0));
  JsvLocked errorProto(prototypeOf("Error"));
  EXPECT_EQ(base.get(), errorProto.get());
  // Error.prototype itself is not linked further, and a second instance shares the prototype.
  JsvLocked top(jsvObjectGetChild(errorProto.get(), "__proto__", 0));
  EXPECT_FALSE(top);
  JsvLocked again(jswrap_typeerror_constructor(nullptr));
  JsvLocked againProto(jsvObjectGetChild(again.get(), "__proto__", 0));
  EXPECT_EQ(againProto.get(), typeProto.get());
}

TEST_F(Errors, ToStringReadsThePropertiesWhenCalled) {
  JsvLocked msg(jsvNewFromString("first"));
  JsvLocked e(jswrap_error_constructor(msg.get()));
  jsvObjectSetChildAndUnLock(e.get(), "message", jsvNewFromString("second"));
  // Creates an own property that hides the name from the prototype.
  jsvObjectSetChildAndUnLock(e.get(), "name", jsvNewFromString("Custom"));
  JsvLocked text(jswrap_error_toString(e.get()));
  EXPECT_EQ(textOf(text.get()), "Custom: second");
  // An empty name drops the separator too, giving "second" and not ": second".
  jsvObjectSetChildAndUnLock(e.get(), "name", jsvNewFromEmptyString());
  JsvLocked noName(jswrap_error_toString(e.get()));
  EXPECT_EQ(textOf(noName.get()), "second");

  // This object has no class prototype to supply a name, so toString falls back to "Error".
  JsvLocked plain(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked plainText(jswrap_error_toString(plain.get()));
  EXPECT_EQ(textOf(plainText.get()), "Error");
  jsvObjectSetChildAndUnLock(plain.get(), "message", jsvNewFromString("m"));
  JsvLocked withMessage(jswrap_error_toString(plain.get()));
  EXPECT_EQ(textOf(withMessage.get()), "Error: m");
}

TEST_F(Errors, NameAndMessageComeFromThePrototypes) {
  JsvLocked msg(jsvNewFromString("bad"));
  JsvLocked e(jswrap_typeerror_constructor(msg.get()));
  EXPECT_EQ(nameOf(e.get()), "TypeError");
  JsvLocked typeProto(prototypeOf("TypeError")), errorProto(prototypeOf("Error"));
  // Without a name of its own, this prototype would yield "Error" from the next one up the chain.
  EXPECT_EQ(nameOf(typeProto.get()), "TypeError") << "the prototype names its own class";
  EXPECT_EQ(nameOf(errorProto.get()), "Error");
  JsvLocked protoMessage(jspGetNamedField(typeProto.get(), "message", false));
  // The type check tells an empty string from an absent message.
  EXPECT_TRUE(jsvIsString(protoMessage.get()) && textOf(protoMessage.get()).empty());
  // Built without an argument, so it has no message of its own and the lookup must reach
  // Error.prototype.
  JsvLocked bare(jswrap_error_constructor(nullptr));
  JsvLocked noMessage(jspGetNamedField(bare.get(), "message", false));
  EXPECT_TRUE(jsvIsString(noMessage.get()) && textOf(noMessage.get()).empty());
}

} // namespace
