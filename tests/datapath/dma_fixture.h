// Card handles filled by hand for the DMA tests, until the open path lands:
// one per card series, with the fields the data path reads.
#pragma once

#include <cstring>
#include <memory>

#include "qub.h"

namespace dmatest {

enum class Series { S13, S4, S5 };

inline std::unique_ptr<QUBSTRUCT> makeHandle(Series s) {
  auto p = std::make_unique<QUBSTRUCT>();
  std::memset(p.get(), 0, sizeof(QUBSTRUCT));
  p->magic = QUB_MAGIC;
  p->state = QUB_OPEN;
  p->fd = -1;
  p->devno = 0;
  p->buswidth = 4;
  p->busclock = 33;
  p->drvver = 300;
  switch (s) {
  case Series::S13:
    p->type = 3; p->ntcb = 8; p->cbase = 0x20000; p->cbase2 = 0x400000;
    p->hunit = 4; p->hshift = 2;
    break;
  case Series::S4:
    p->type = 4; p->isY4 = 1; p->ntcb = 10; p->cbase = 0x40000; p->cbase2 = 0x800000;
    p->hunit = 4; p->hshift = 2;
    break;
  case Series::S5:
    p->type = 6; p->isY5 = 1; p->ntcb = 12; p->cbase = 0x20000; p->cbase2 = 0x400000;
    p->hunit = 64; p->hshift = 6; p->busclock = 250;
    break;
  }
  return p;
}

} // namespace dmatest
