/*
 * The root class stores its message and hands it out through both what() and Message(), while the
 * virtual ClassName() names the most-derived kind as text, so a handler that catches by a base
 * type can still report which kind it got. The macro makes each further kind a subclass that
 * inherits its base's constructors and overrides only ClassName(). EFOpenError and EReadError
 * derive from EStreamError, so a handler for stream errors also catches them.
 */
#pragma once
// Exception kinds of the picture framework. Each carries a message text.
#include <exception>
#include <string>

namespace pictoria {

class Exception : public std::exception {
public:
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  virtual const char* ClassName() const { return "Exception"; }

private:
  std::string FMessage;
};

// #Name turns the macro argument into the string ClassName() returns, so the reported name always
// matches the declared class.
#define PICTORIA_EXCEPTION(Name, Base)                                                                       \
  class Name : public Base {                                                                                 \
  public:                                                                                                    \
    using Base::Base;                                                                                        \
    const char* ClassName() const override { return #Name; }                                                 \
  }

PICTORIA_EXCEPTION(EInvalidGraphic, Exception);
PICTORIA_EXCEPTION(EInvalidGraphicOperation, Exception);
PICTORIA_EXCEPTION(EStreamError, Exception);
PICTORIA_EXCEPTION(EFOpenError, EStreamError);
PICTORIA_EXCEPTION(EConvertError, Exception);
PICTORIA_EXCEPTION(EOutOfMemory, Exception);
PICTORIA_EXCEPTION(EOutOfResources, Exception);
PICTORIA_EXCEPTION(EAbort, Exception);

// Written out rather than made with the macro because it adds a default constructor with a fixed
// message; the using declaration keeps the message constructor as well.
class EReadError : public EStreamError {
public:
  EReadError() : EStreamError("Stream read error") {}
  using EStreamError::EStreamError;
  const char* ClassName() const override { return "EReadError"; }
};

class EInvalidOperation : public Exception {
public:
  EInvalidOperation() : Exception("Invalid pixel format") {}
  using Exception::Exception;
  const char* ClassName() const override { return "EInvalidOperation"; }
};

} // namespace pictoria
