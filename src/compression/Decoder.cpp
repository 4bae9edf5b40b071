/*
 * Raises compression failures as EGraphicCompression exceptions carrying the message.
 */
#include "compression/Decoder.h"

namespace pictoria {

void RaiseCompressionError(const std::string& Message) {
  throw EGraphicCompression(Message);
}

} // namespace pictoria
