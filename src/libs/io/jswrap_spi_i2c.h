// The SPI and I2C classes: software SPI on any pins (`new SPI()`, bit-banged by jsspi), and the
// bus devices SPI1 and I2C1 over spidev and i2c-dev files named by "path" (jshbus), one
// synchronous transfer per call. The set-up is kept in "_options" so that it is saved and
// restored. Lock contract: `this` and arguments are borrowed; every JsVar* returned is new.
#pragma once

#include "jspin.h"
#include "jsvar.h"

JsVar *jswrap_spi_constructor();
void jswrap_spi_setup(JsVar *parent, JsVar *options);
JsVar *jswrap_spi_send(JsVar *parent, JsVar *data, Pin csPin);
void jswrap_spi_write(JsVar *parent, JsVar *args);
void jswrap_spi_send4bit(JsVar *parent, JsVar *data, JsVarInt bit0, JsVarInt bit1, Pin csPin);
void jswrap_spi_send8bit(JsVar *parent, JsVar *data, JsVarInt bit0, JsVarInt bit1, Pin csPin);
JsVar *jswrap_spi_find(Pin pin);
JsVar *jswrap_i2c_constructor();
void jswrap_i2c_setup(JsVar *parent, JsVar *options);
void jswrap_i2c_writeTo(JsVar *parent, JsVar *address, JsVar *args);
JsVar *jswrap_i2c_readFrom(JsVar *parent, JsVar *address, JsVarInt quantity);
JsVar *jswrap_i2c_find(Pin pin);
