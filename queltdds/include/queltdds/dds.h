/* The queltdds DDS library: everything a program of this system includes. */
#ifndef QUELTDDS_DDS_H
#define QUELTDDS_DDS_H

#include "queltdds/types.h"
#include "queltdds/qos.h"
#include "queltdds/entities.h"
#include "queltdds/cdr.h"

#endif
