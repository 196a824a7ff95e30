#!/bin/sh
exec sh /images/$1.sh
